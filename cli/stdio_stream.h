#pragma once
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>

namespace tolvex::cli {

// An output stream over a C stream (standard output) that keeps the
// system's reason for its first failed write or flush, so that a full disk
// or a closed pipe is reported in the system's words.
class StdioStreamBuf : public std::streambuf {
 public:
  explicit StdioStreamBuf(std::FILE* file) : file_(file) {}
  // "" while every write has succeeded.
  const std::string& Error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  bool Failed(int error_number);
  std::FILE* file_;
  std::string error_;
};

}  // namespace tolvex::cli
