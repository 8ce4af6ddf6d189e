#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tolvex::cli {

// Finger numbers from a text such as "1-1000", "7" or "1-10,20,30-40":
// ascending, each once, all within 1..1000. nullopt with a reason in error
// when the text is not such a list.
std::optional<std::vector<int>> ParseFingerRange(const std::string& text, std::string& error);

}  // namespace tolvex::cli
