#pragma once
#include <string>
#include <vector>

#include "cli/cli_env.h"

namespace tolvex::cli {

// Parses the command line and runs the command; returns the exit status.
// args[0] is the program name.
int RunCli(const std::vector<std::string>& args, CliEnv& env);

}  // namespace tolvex::cli
