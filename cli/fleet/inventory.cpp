/*
 * Turns a TOML inventory into reader entries, gathering every problem rather than stopping at the
 * first. ReadInventory refuses text over kMaxInventoryBytes. It also refuses bytes outside ASCII
 * anywhere but comments, and in comments it masks them with '?'. It then hands the text to Reader,
 * which parses it with toml++ and checks the top-level keys and the keys of each [[reader]] table.
 * Reader also checks the name, that exactly one address key is given, and the settings, and
 * catches repeated names and two entries resolving to one place. An entry is kept only if checking
 * it added no problem. The problems end up stable-sorted by line.
 */
#include "cli/fleet/inventory.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include "link/commands.h"
#include "platform/net/device_url.h"

namespace tolvex::cli {
namespace {

// The order matches InventoryEntry::Kind, so index k is cast to the kind.
constexpr const char* kAddressKeys[] = {"port", "device", "url"};
constexpr const char* kKeys[] = {"name", "port", "device", "url", "settings"};
// Matched as prefixes against the lower-cased URL, so these must stay lower case.
constexpr const char* kUrlSchemes[] = {"rfc2217://", "tcp://", "rfc2217s://", "tcps://"};
constexpr size_t kMaxName = 64;

bool IsSettingsText(const std::string& text) {
  return std::find(std::begin(cmd::kSettingsTable), std::end(cmd::kSettingsTable), text) !=
         std::end(cmd::kSettingsTable);
}

// toml++ lines are 1-based, like InventoryProblem::line.
int LineOf(const toml::node& node) {
  return int(node.source().begin.line);
}

// Letters are tested by range, not with isalpha, so the locale cannot widen what a name may hold.
bool IsName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxName &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

// "COM3" (any case) to 3; nullopt unless 1..16.
std::optional<int> ComNumber(const std::string& text) {
  // "COM1" is 4 characters and "COM16" is 5.
  if (text.size() < 4 || text.size() > 5) return std::nullopt;
  std::string com = text.substr(0, 3);
  // Clearing bit 0x20 makes ASCII lower-case letters upper case, so "com" and "Com" both become
  // "COM".
  for (char& c : com) c = char(c & ~0x20);
  if (com != "COM") return std::nullopt;
  int n = 0;
  for (char c : text.substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // Refuses leading zeros ("COM03", "COM0") and numbers past 16: "COM17" is refused, while "com3"
  // gives 3.
  if (n < 1 || n > 16 || text[3] == '0') return std::nullopt;
  return n;
}

class Reader {
 public:
  explicit Reader(const InventoryPlaces& places) : places_of_(places) {}
  // The sort is stable, so problems found on one line keep the order they were found in.
  Inventory Read(std::string_view text) {
    Parse(text);
    std::stable_sort(
        out_.problems.begin(), out_.problems.end(),
        [](const InventoryProblem& a, const InventoryProblem& b) { return a.line < b.line; });
    return std::move(out_);
  }

 private:
  void Parse(std::string_view text) {
    toml::table root;
    try {
      // A syntax error ends reading: only that one problem is reported.
      root = toml::parse(text);
    } catch (const toml::parse_error& e) {
      Problem(int(e.source().begin.line), "", std::string(e.description()));
      return;
    }
    // Unknown top-level keys are reported, but the readers are still checked.
    for (const auto& [key, node] : root)
      if (key.str() != "reader") Problem(LineOf(node), std::string(key.str()), "unknown key");
    const toml::node* readers = root.get("reader");
    if (!readers) {
      Problem(0, "", "no [[reader]] table: the inventory names no reader");
      return;
    }
    const toml::array* list = readers->as_array();
    // A single [reader] table or `reader = "x"` lands here.
    if (!list || !list->is_array_of_tables()) {
      Problem(LineOf(*readers), "reader", "must be tables, each opened with [[reader]]");
      return;
    }
    // The check above makes every element a table, so as_table is not null.
    for (const toml::node& node : *list) Entry(*node.as_table());
  }

  void Problem(int line, std::string key, std::string message) {
    out_.problems.push_back({line, std::move(key), std::move(message)});
  }

  // The key's text value, or a problem when it is there but not text.
  std::optional<std::string> Text(const toml::table& t, const char* key) {
    // A missing key gives nullopt without a problem; callers tell the two cases apart with t.get.
    const toml::node* node = t.get(key);
    if (!node) return std::nullopt;
    if (const auto* s = node->as_string()) return s->get();
    Problem(LineOf(*node), key, "must be text in quotes");
    return std::nullopt;
  }

  void Entry(const toml::table& t) {
    const int line = LineOf(t);
    // Any problem added while reading this table, an unknown key included, drops the entry.
    const size_t problems_before = out_.problems.size();
    for (const auto& [key, node] : t) {
      const std::string_view name = key.str();
      if (std::find(std::begin(kKeys), std::end(kKeys), name) == std::end(kKeys))
        Problem(LineOf(node), std::string(name),
                "unknown key (name, port, device, url and settings are known)");
    }

    InventoryEntry e;
    e.line = line;
    const auto name = Text(t, "name");
    // A name that is present but not text was already reported by Text.
    if (!name && !t.get("name")) Problem(line, "name", "every reader needs a name");
    if (name) {
      const int at = LineOf(*t.get("name"));
      if (!IsName(*name)) {
        Problem(at, "name", "\"" + *name + "\": up to 64 letters, digits, - and _");
      } else if (const auto first = names_.find(*name); first != names_.end()) {
        Problem(
            at, "name",
            "\"" + *name + "\" names a reader already, on line " + std::to_string(first->second));
      } else {
        names_[*name] = at;
      }
      e.name = *name;
    }

    // The first address key in kAddressKeys order wins, not file order: with both port and url
    // given, url is the one reported.
    const char* given = nullptr;
    for (size_t k = 0; k < std::size(kAddressKeys); ++k) {
      const char* key = kAddressKeys[k];
      if (!t.get(key)) continue;
      if (given) {
        Problem(LineOf(*t.get(key)), key,
                std::string("give one of port, device and url; ") + given + " is given already");
        continue;
      }
      given = key;
      e.kind = InventoryEntry::Kind(k);
      const auto where = Text(t, key);
      // The kind stays set even when the value is not text; the problem already drops the entry.
      if (!where) continue;
      e.where = *where;
      Address(e, LineOf(*t.get(key)), key);
    }
    if (!given) Problem(line, "", "give one of port, device and url");

    if (const auto settings = Text(t, "settings")) {
      if (!IsSettingsText(*settings))
        Problem(LineOf(*t.get("settings")), "settings",
                "\"" + *settings + "\" is not one of the 14 settings texts");
      e.settings = *settings;
    }
    // Only entries that raised no problem reach readers.
    if (out_.problems.size() == problems_before) out_.readers.push_back(std::move(e));
  }

  // Checks the address and builds a place key, so that two spellings of one port collide.
  void Address(InventoryEntry& e, int at, const char* key) {
    std::string place;
    if (e.kind == InventoryEntry::Kind::Port) {
      const auto com = ComNumber(e.where);
      if (!com) return Problem(at, key, "\"" + e.where + "\" is not COM1..COM16");
      e.com = *com;
      // "com3" is stored as "COM3", so reports show one spelling.
      e.where = "COM" + std::to_string(*com);
      place = Resolved("port", e.where, e.where);
    } else if (e.where.empty()) {
      return Problem(at, key, "is empty");
    } else if (e.kind == InventoryEntry::Kind::Url) {
      // Schemes in any case, as --device takes them.
      std::string lower = e.where;
      // Lower-cased only for the scheme test; e.where keeps its spelling.
      for (char& c : lower) c = char(std::tolower(uint8_t(c)));
      if (std::none_of(std::begin(kUrlSchemes), std::end(kUrlSchemes),
                       [&](const char* s) { return lower.rfind(s, 0) == 0; }))
        return Problem(at, key,
                       "\"" + e.where +
                           "\" is neither rfc2217://HOST:PORT nor tcp://HOST:PORT (nor their TLS "
                           "forms rfc2217s://, tcps://)");
      // Checked here, as a run would: a bad URL is found before any reader
      // is touched.
      std::string why;
      const auto url = ParseDeviceUrl(e.where, why);
      if (!url) return Problem(at, key, "\"" + e.where + "\": " + why);
      std::string host = url->host;
      for (char& c : host) c = char(std::tolower(uint8_t(c)));
      const std::string port = ":" + std::to_string(url->port);
      place = "net " + Resolved("url", host + port, host + port);
    } else {
      // For example, "/dev/./ttyUSB0" becomes "/dev/ttyUSB0", with '/' as the separator.
      const std::string plain = std::filesystem::path(e.where).lexically_normal().generic_string();
      place = Resolved("device", e.where, plain);
    }
    // Two entries on one port would fight over it.
    if (const auto first = places_.find(place); first != places_.end()) {
      const auto& [line, text] = first->second;
      return Problem(at, key,
                     text == e.where ? "\"" + e.where + "\" is the reader's on line " +
                                           std::to_string(line) + " already"
                                     : "\"" + e.where + "\" is the same port as \"" + text +
                                           "\" on line " + std::to_string(line));
    }
    // Only the first entry at a place is recorded, and later ones are reported against it.
    places_[place] = {at, e.where};
  }

  std::string Resolved(const char* kind, const std::string& where, const std::string& fallback) {
    // An unset resolver, or an empty answer, falls back to the text alone.
    std::string r = places_of_.resolve ? places_of_.resolve(kind, where) : std::string();
    return r.empty() ? fallback : r;
  }

  Inventory out_;
  InventoryPlaces places_of_;
  std::map<std::string, int> names_;                           // name -> line
  std::map<std::string, std::pair<int, std::string>> places_;  // port -> line, as written
};

// toml++ 3.3 reaches code it marks unreachable (undefined behaviour) when
// it meets many characters outside ASCII in a key or between tokens: its
// table of Unicode blanks has gaps. Nothing in an inventory needs them
// outside a comment, so they are refused there, and in comments they are
// put out of the parser's sight. Returns the line of the first one outside
// a comment (0 when none), and the text to parse.
int NonAsciiOutsideComments(std::string& text) {
  // Strings are tracked so that '#' inside a string is not taken as a comment, and quotes inside a
  // comment do not open a string.
  enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral } in = In::Code;
  const auto starts = [&](size_t i, const char* three) { return text.compare(i, 3, three) == 0; };
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      // A newline ends a comment and the single-line strings, but not the multi-line ones.
      if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Code;
      continue;
    }
    // Any byte 0x80 or above is part of a character outside ASCII. Each one is replaced one for
    // one, so lengths and line numbers do not change.
    if (uint8_t(c) >= 0x80) {
      if (in != In::Comment) return line;
      text[i] = '?';
      continue;
    }
    switch (in) {
      case In::Code:
        // Triple quotes are tested before single ones; otherwise `"""` would read as an empty
        // string followed by an opening quote.
        if (c == '#')
          in = In::Comment;
        else if (starts(i, "\"\"\""))
          in = In::MultiBasic, i += 2;
        else if (starts(i, "'''"))
          in = In::MultiLiteral, i += 2;
        else if (c == '"')
          in = In::Basic;
        else if (c == '\'')
          in = In::Literal;
        break;
      case In::Basic:
      case In::MultiBasic:
        // A backslash skips the next character, so `\"` does not close the string. A backslash
        // ending a line skips nothing, so that newline is still counted.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n')
          ++i;
        else if (in == In::Basic && c == '"')
          in = In::Code;
        else if (in == In::MultiBasic && starts(i, "\"\"\""))
          in = In::Code, i += 2;
        break;
      case In::Literal:
        // Literal strings have no escapes; the next quote always closes them.
        if (c == '\'') in = In::Code;
        break;
      case In::MultiLiteral:
        if (starts(i, "'''")) in = In::Code, i += 2;
        break;
      case In::Comment:
        break;
    }
  }
  return 0;
}

}  // namespace

Inventory ReadInventory(std::string_view text, const InventoryPlaces& places) {
  Inventory out;
  // The size is checked before the text is copied.
  if (text.size() > kMaxInventoryBytes) {
    out.problems.push_back({0, "", "larger than 1 MiB: not an inventory"});
    return out;
  }
  // A copy, because masking writes into it.
  std::string safe(text);
  if (const int line = NonAsciiOutsideComments(safe)) {
    out.problems.push_back({line, "", "characters outside ASCII are accepted in comments only"});
    return out;
  }
  return Reader(places).Read(safe);
}

std::string ProblemText(const InventoryProblem& p) {
  std::string text;
  if (p.line > 0) text = "line " + std::to_string(p.line);
  if (!p.key.empty()) text += (text.empty() ? "" : ", ") + std::string("key \"") + p.key + "\"";
  return text.empty() ? p.message : text + ": " + p.message;
}

}  // namespace tolvex::cli
