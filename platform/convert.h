#pragma once
#include <stdexcept>
#include <string>

namespace tolvex {

// The conversion error of the class library: a text that is not a decimal
// number where one is converted.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decimal text to int, with an optional sign; anything else raises
// EConvertError with the class library's message.
int StrToInt(const std::string& text);

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tolvex
