/*
 * Keeps "--name value" pairs in a map seeded with the defaults, so a lookup of any known name
 * finds a value; Int reads that value with atoi.
 */
#include "bench/bench_args.h"

#include <cstdio>
#include <cstdlib>

namespace tolvex::bench {

BenchArgs::BenchArgs(int argc, char** argv, std::map<std::string, std::string> known)
    : values_(std::move(known)) {
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    // An unknown name, a token missing "--", or a trailing name with no value prints the usage and
    // exits with status 2.
    if (name.rfind("--", 0) != 0 || !values_.count(name.substr(2)) || i + 1 >= argc) {
      std::fprintf(stderr, "%s: bad argument %s; takes", argv[0], name.c_str());
      for (const auto& [key, value] : values_)
        std::fprintf(stderr, " --%s N (%s)", key.c_str(), value.c_str());
      std::fprintf(stderr, "\n");
      std::exit(2);
    }
    values_[name.substr(2)] = argv[i + 1];
  }
}

std::string BenchArgs::Text(const std::string& name) const {
  return values_.at(name);
}

int BenchArgs::Int(const std::string& name) const {
  return std::atoi(values_.at(name).c_str());
}

}  // namespace tolvex::bench
