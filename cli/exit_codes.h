#pragma once

namespace tolvex::cli {

// What the program's exit status tells a script.
enum ExitCode : int {
  kExitOk = 0,
  kExitReaderFailed = 1,   // the reader failed or did not answer
  kExitBadInput = 2,       // usage error or bad input
  kExitPortProblem = 3,    // port not found, or held by another program
  kExitInterrupted = 130,  // a long run stopped by SIGINT or SIGTERM before its end
};

}  // namespace tolvex::cli
