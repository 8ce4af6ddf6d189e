#pragma once
#include <memory>
#include <string>

namespace tolvex::emu {

// The link COM<N> in the ports directory that makes the program find the
// emulator's pseudo-terminal as that port, with COM<N>.pid beside it naming
// the emulator that made it. Removed again when the object goes, unless
// something else has taken the name meanwhile.
class PortLink {
 public:
  // Makes the directory (mode 0700 where it is new) and the link to target.
  // A link left by an emulator that is gone is replaced; a name still in use
  // (its emulator runs, or a link of someone else's to a device that exists)
  // is refused with error set.
  static std::unique_ptr<PortLink> Create(const std::string& dir, int number,
                                          const std::string& target, std::string& error);
  ~PortLink();
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  const std::string& Path() const { return path_; }
  // Removes the link now (the port vanishes); the destructor then does nothing.
  void Remove();

 private:
  PortLink(std::string path, std::string target)
      : path_(std::move(path)), target_(std::move(target)) {}
  std::string path_, target_;
  bool removed_ = false;
};

}  // namespace tolvex::emu
