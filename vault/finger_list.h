#pragma once
// The fingers a reader's run did not read, as every engine keeps them:
// numbers joined by commas ("5,6,20").
#include <string>
#include <vector>

namespace tolvex::vault {

std::string JoinFingerList(const std::vector<int>& numbers);
// What JoinFingerList wrote; anything else in the text is skipped.
std::vector<int> SplitFingerList(const std::string& text);

}  // namespace tolvex::vault
