/*
 * Turns a range text such as "1-10,20,30-40" into finger numbers. The text is split at commas, and
 * each part is read as N or N-M by a small digit parser. Each part's numbers go into a set, which
 * sorts them and drops overlaps.
 */
#include "cli/finger_range.h"

#include <set>
#include <sstream>

#include "link/reader_client.h"

namespace tolvex::cli {
namespace {

// One to four ASCII digits, with no sign or spaces, so 9999 is the largest value; the caller
// checks the real bounds.
std::optional<int> Number(const std::string& s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<std::vector<int>> ParseFingerRange(const std::string& text, std::string& error) {
  constexpr int lo = ReaderClient::kFirstFinger, hi = ReaderClient::kLastFinger;
  std::set<int> fingers;
  std::stringstream parts(text);
  std::string part;
  bool any = false;
  while (std::getline(parts, part, ',')) {
    any = true;
    // A part without a dash reads as N-N. Text after the dash must be digits alone, so "1-2-3"
    // fails at "2-3".
    const size_t dash = part.find('-');
    const auto first = Number(part.substr(0, dash));
    const auto last = dash == std::string::npos ? first : Number(part.substr(dash + 1));
    // An empty part, as in "1,,2", or a part like "5-" fails here, because Number rejects the
    // empty text.
    if (!first || !last) {
      error = "finger range \"" + text + "\": \"" + part + "\" is not N or N-M";
      return std::nullopt;
    }
    // Each part must lie within kFirstFinger..kLastFinger and run low to high, so "10-3" fails.
    if (*first < lo || *last > hi || *first > *last) {
      error = "finger range \"" + text + "\": finger numbers run from 1 to 1000, low to high";
      return std::nullopt;
    }
    for (int n = *first; n <= *last; ++n) fingers.insert(n);
  }
  // getline yields no empty final part, so a trailing comma is caught by this separate test;
  // `!any` covers an empty text before back() is read.
  if (!any || text.back() == ',') {
    error = "finger range \"" + text + "\" is empty";
    return std::nullopt;
  }
  return std::vector<int>(fingers.begin(), fingers.end());
}

}  // namespace tolvex::cli
