#pragma once
#include <string>

namespace tolvex {

// Where the reader was found and whether operations may run; lives as long
// as the window.
struct TConnection {
  int nComPort = 0;           // 1..16 once a full search found a reader
  std::string strComSetting;  // line settings in use
  int nBaudIndex = 0;         // index of strComSetting in the settings table
  bool bReaderReady = false;  // a scan read the reader's version and mode
  bool bReading = false;      // the ID monitor runs
};

}  // namespace tolvex
