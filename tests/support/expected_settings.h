#pragma once
#include <string>
#include <vector>

namespace tolvex::testing {

// The line settings a reader can be set to, in index order, with the code
// that sets each. Written out here rather than read from the program's own
// tables: a typo or two entries swapped there must fail the tests that use it.
struct ExpectedSettingsRow {
  const char* text;
  const char* baud_code;
};
inline const ExpectedSettingsRow kExpectedSettings[] = {
    {"4800,n,8,1", "0"},   {"4800,e,8,1", "1"},   {"9600,n,8,1", "2"},
    {"9600,e,8,1", "3"},   {"19200,n,8,1", "4"},  {"19200,e,8,1", "5"},
    {"38400,n,8,1", "6"},  {"38400,e,8,1", "7"},  {"57600,n,8,1", "8"},
    {"57600,e,8,1", "9"},  {"115200,n,8,1", "A"}, {"115200,e,8,1", "B"},
    // The reader's codes for 230400 are this program's choice: the next two
    // letters, one character each like every other code.
    {"230400,n,8,1", "C"}, {"230400,e,8,1", "D"},
};

inline std::vector<std::string> ExpectedSettingsTexts() {
  std::vector<std::string> texts;
  for (const ExpectedSettingsRow& row : kExpectedSettings) texts.push_back(row.text);
  return texts;
}

}  // namespace tolvex::testing
