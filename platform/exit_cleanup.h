#pragma once
#include <string>

namespace tolvex {

// Files to put right when the program has to end at once (a second Ctrl-C
// or SIGTERM while a run is still stopping): a lock file to remove, a file
// being written to move to where it is kept. RunExitCleanup() is safe in a
// signal handler: it only reads fixed slots and calls remove and rename.
// A slot is taken for as long as its owner lives; with none free, Add
// returns -1 and the owner simply has no emergency step.
int AddExitCleanup(const std::string& path, const std::string& rename_to = "");
void RemoveExitCleanup(int slot);
void RunExitCleanup();

}  // namespace tolvex
