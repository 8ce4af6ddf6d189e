#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace tolvex::cli {

using Json = nlohmann::ordered_json;  // keys in the order written

// Text from the reader shown as plain text: control bytes, backslash, quote
// and bytes outside ASCII are written as escapes.
std::string PlainText(const std::string& bytes);

// One JSON value on one line; bytes that are not UTF-8 become U+FFFD.
std::string JsonLine(const Json& value);

}  // namespace tolvex::cli
