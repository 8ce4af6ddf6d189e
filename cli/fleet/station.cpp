#include "cli/fleet/station.h"

#include <algorithm>

#include "cli/text_out.h"

namespace tolvex::cli {
namespace {

constexpr size_t kLongestName = 40;

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

bool ValidName(const std::string& name) {
  return !name.empty() && name.size() <= kLongestName &&
         std::all_of(name.begin(), name.end(), NameChar);
}

}  // namespace

std::string StationName(const CliEnv& env, const std::string& given, std::string& error) {
  if (!given.empty()) {
    if (ValidName(given)) return given;
    error = "--station: \"" + PlainText(given) + "\" is not a station name (letters, digits, " +
            "'-', '_' and '.', up to " + std::to_string(kLongestName) + " characters)";
    return "";
  }
  // The machine's name as far as it is a station's name: other characters
  // as '-', cut at the longest; "unnamed" when the system gives none.
  std::string host = env.host_name();
  for (char& c : host)
    if (!NameChar(c)) c = '-';
  if (host.size() > kLongestName) host.resize(kLongestName);
  return host.empty() ? "unnamed" : host;
}

std::string WorkedByText(const std::string& reader, const std::string& station,
                         const std::string& since, const std::string& now) {
  std::string text = reader + " is being worked by station " + PlainText(station);
  // since as the program writes it: 2026-12-16T10:02:11Z.
  if (since.size() == 20 && since[10] == 'T') {
    text += " since " + since.substr(11, 5) + " UTC";
    if (now.substr(0, 10) != since.substr(0, 10)) text += " on " + since.substr(0, 10);
  }
  return text;
}

}  // namespace tolvex::cli
