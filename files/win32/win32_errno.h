#pragma once

namespace tolvex::files {

// A Win32 error code as the errno value that file writers report (EEXIST,
// EACCES, ENOENT, ENOSPC; EIO for the rest), so that Windows and Linux
// failures read alike.
int ErrnoOfWin32Error(unsigned long error);

}  // namespace tolvex::files
