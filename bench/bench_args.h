#pragma once
#include <map>
#include <string>

namespace tolvex::bench {

// "--name value" pairs from the command line, with defaults for the ones
// left out. A name outside `known`, or one without a value, ends the program
// with a usage message.
class BenchArgs {
 public:
  BenchArgs(int argc, char** argv, std::map<std::string, std::string> known);
  std::string Text(const std::string& name) const;
  int Int(const std::string& name) const;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace tolvex::bench
