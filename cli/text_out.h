#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace tolvex::cli {

using Json = nlohmann::ordered_json;  // keys in the order written

// Text from the reader shown as plain text: control bytes, backslash, quote
// and bytes outside ASCII are written as escapes.
std::string PlainText(const std::string& bytes);

// True when path can be written: an existing file is left as it is, a new
// one is not left behind. Checked before a reader is touched, so that a
// failed run never costs the user an earlier file of that name.
bool CanWriteFile(const std::string& path);

// One JSON value on one line; bytes that are not UTF-8 become U+FFFD.
std::string JsonLine(const Json& value);

}  // namespace tolvex::cli
