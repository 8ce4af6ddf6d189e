#pragma once
#include <cstdio>
#include <string>

namespace tolvex::files {

// Files that can hold a template, a finger ID or a card ID are readable by
// their owner alone from the moment they exist, whatever the umask: a mode
// set after creation would leave a moment in which others could open them.
// On Linux the mode is 0600; on Windows an access list grants the user and
// SYSTEM only, and is not inherited from the folder.

// Makes a new file that did not exist (never follows or reuses a name) and
// opens it for binary writing; nullptr with errno set on failure.
std::FILE* CreateNewOwnerOnly(const std::string& path);

// Makes path an empty owner-only file when nothing of that name exists, so
// that a writer that opens it afterwards (a stream, a database) finds it
// already protected. An existing file keeps its mode and its content.
// 0 or an errno value.
int PrepareOwnerOnly(const std::string& path);

}  // namespace tolvex::files
