#pragma once

namespace tolvex::testing {

// Makes sure a QApplication exists, on the offscreen platform unless the
// environment names another, with the program's style.
void EnsureQtApplication();

}  // namespace tolvex::testing
