// The inventory reader: a good file read whole, and every kind of problem
// named by its line and key.
#include "cli/fleet/inventory.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

using cli::InventoryEntry;
using cli::ReadInventory;

TEST(InventoryTest, ReadsEachKindOfPlaceAndTheSettings) {
  const auto inv = ReadInventory(R"(# the site
[[reader]]
name = "door-1"  # Tür 1, "Eingang" # 2
port = "com3"
settings = "19200,e,8,1"

[[reader]]
name = "Gate_2"
device = "/dev/tty#USB0"

[[reader]]
name = "far"
url = "rfc2217://10.0.0.5:4001"
)");
  // The message is streamed only when the assertion fails, which happens only when problems has an
  // element, so index 0 exists whenever it is read.
  ASSERT_TRUE(inv.problems.empty()) << inv.problems[0].message;
  ASSERT_EQ(inv.readers.size(), 3u);
  EXPECT_EQ(inv.readers[0].name, "door-1");
  EXPECT_EQ(inv.readers[0].kind, InventoryEntry::Kind::Port);
  EXPECT_EQ(inv.readers[0].com, 3);
  EXPECT_EQ(inv.readers[0].where, "COM3");
  EXPECT_EQ(inv.readers[0].settings, "19200,e,8,1");
  EXPECT_EQ(inv.readers[0].line, 2);
  EXPECT_EQ(inv.readers[1].kind, InventoryEntry::Kind::Device);
  EXPECT_EQ(inv.readers[1].where, "/dev/tty#USB0");
  EXPECT_EQ(inv.readers[1].settings, "");
  EXPECT_EQ(inv.readers[2].kind, InventoryEntry::Kind::Url);
  EXPECT_EQ(inv.readers[2].where, "rfc2217://10.0.0.5:4001");
}

// A URL's scheme in capitals is taken as --device takes it.
TEST(InventoryTest, TakesAUrlWhoseSchemeIsInCapitals) {
  const auto inv =
      ReadInventory("[[reader]]\nname = \"far\"\nurl = \"RFC2217S://door-server:4001\"\n");
  // Here "S" follows the scheme's name, and an empty problems list still means the URL was taken.
  ASSERT_TRUE(inv.problems.empty()) << inv.problems[0].message;
  ASSERT_EQ(inv.readers.size(), 1u);
  EXPECT_EQ(inv.readers[0].kind, InventoryEntry::Kind::Url);
}

// what labels the case in failure output. line and key are those of the first problem. A line of 0
// and an empty key stand for problems that belong to no line or no key, such as an empty file or
// an entry with no place.
struct BadCase {
  const char* what;
  const char* text;
  int line;
  const char* key;
  const char* message;  // a part of it
};

class InventoryProblemTest : public ::testing::TestWithParam<BadCase> {};

// Only the first problem is checked, so each text is built to hold one fault, or one that comes
// first by line.
TEST_P(InventoryProblemTest, NamesLineAndKey) {
  const BadCase& c = GetParam();
  const auto inv = ReadInventory(c.text);
  ASSERT_FALSE(inv.problems.empty()) << c.what;
  const auto& p = inv.problems[0];
  EXPECT_EQ(p.line, c.line) << c.what;
  EXPECT_EQ(p.key, c.key) << c.what;
  // A substring match: the "not TOML" case gives an empty message, which matches any text, so only
  // its line and key are checked.
  EXPECT_NE(p.message.find(c.message), std::string::npos) << c.what << ": " << p.message;
  EXPECT_TRUE(inv.readers.empty() || inv.problems.size() > 0);
}

const BadCase kBad[] = {
    {"duplicate name",
     "[[reader]]\nname = \"a\"\nport = \"COM1\"\n[[reader]]\nname = \"a\"\nport = \"COM2\"\n", 5,
     "name", "names a reader already, on line 2"},
    {"two places", "[[reader]]\nname = \"a\"\nport = \"COM1\"\ndevice = \"/dev/ttyS0\"\n", 4,
     "device", "give one of port, device and url; port is given already"},
    {"no place", "[[reader]]\nname = \"a\"\n", 1, "", "give one of port, device and url"},
    {"unknown key", "[[reader]]\nname = \"a\"\nport = \"COM1\"\nbaud = 9600\n", 4, "baud",
     "unknown key"},
    {"settings not in the table",
     "[[reader]]\nname = \"a\"\nport = \"COM1\"\nsettings = \"19200,x,8,1\"\n", 4, "settings",
     "not one of the 14 settings texts"},
    {"port out of range", "[[reader]]\nname = \"a\"\nport = \"COM17\"\n", 3, "port",
     "is not COM1..COM16"},
    {"port as a number", "[[reader]]\nname = \"a\"\nport = 3\n", 3, "port", "must be text"},
    {"name with a space", "[[reader]]\nname = \"door 1\"\nport = \"COM1\"\n", 2, "name",
     "letters, digits, - and _"},
    {"no name", "[[reader]]\nport = \"COM1\"\n", 1, "name", "every reader needs a name"},
    {"one port twice",
     "[[reader]]\nname = \"a\"\nport = \"COM1\"\n[[reader]]\nname = \"b\"\nport = \"com1\"\n", 6,
     "port", "is the reader's on line 3 already"},
    {"url of another kind", "[[reader]]\nname = \"a\"\nurl = \"http://x:1\"\n", 3, "url",
     "neither rfc2217://"},
    {"unknown table", "[site]\nname = \"x\"\n[[reader]]\nname = \"a\"\nport = \"COM1\"\n", 1,
     "site", "unknown key"},
    {"reader as a table", "[reader]\nname = \"a\"\n", 1, "reader", "each opened with [[reader]]"},
    {"empty file", "", 0, "", "names no reader"},
    {"outside ASCII between tokens", "[[reader]]\nname \xef\xb9\xbf= \"a\"\n", 2, "",
     "outside ASCII are accepted in comments only"},
    {"outside ASCII in a quoted key", "[[reader]]\n\"n\xc3\xa4me\" = \"a\"\n", 2, "",
     "outside ASCII are accepted in comments only"},
    {"outside ASCII in a device path",
     "[[reader]]\nname = \"a\" # T\xc3\xbcr\ndevice = '/dev/\xc3\xa4'\n", 3, "",
     "outside ASCII are accepted in comments only"},
    {"not TOML", "[[reader]]\nname = \"a\nport = \"COM1\"\n", 2, "", ""},
    // One port under two spellings would be opened by two workers at once.
    {"a device path spelled two ways",
     "[[reader]]\nname = \"a\"\ndevice = \"/dev/./ttyUSB0\"\n"
     "[[reader]]\nname = \"b\"\ndevice = \"/dev/ttyUSB0\"\n",
     6, "device", "is the same port as \"/dev/./ttyUSB0\" on line 3"},
    {"a host name in two cases",
     "[[reader]]\nname = \"a\"\nurl = \"tcp://Host:1\"\n"
     "[[reader]]\nname = \"b\"\nurl = \"rfc2217://host:1\"\n",
     6, "url", "is the same port as \"tcp://Host:1\" on line 3"},
    // A URL a run could not open is found before any reader is touched.
    {"url with no host or port", "[[reader]]\nname = \"a\"\nurl = \"tcp://\"\n", 3, "url",
     "\"tcp://\": "},
    {"url with port 0", "[[reader]]\nname = \"a\"\nurl = \"tcp://h:0\"\n", 3, "url", "port"},
    {"url with port 99999", "[[reader]]\nname = \"a\"\nurl = \"rfc2217://127.0.0.1:99999\"\n", 3,
     "url", "port"},
    {"url with no port", "[[reader]]\nname = \"a\"\nurl = \"rfc2217://h\"\n", 3, "url", "port"},
    {"url with an open bracket", "[[reader]]\nname = \"a\"\nurl = \"tcp://[::1:4001\"\n", 3, "url",
     "\"tcp://[::1:4001\": "},
};
// Each kBad entry becomes one instance of NamesLineAndKey.
INSTANTIATE_TEST_SUITE_P(Inventory, InventoryProblemTest, ::testing::ValuesIn(kBad));

// Where the system says two spellings lead to one port: COM1 and the
// device it maps to, localhost and 127.0.0.1.
TEST(InventoryPlacesTest, TwoSpellingsThatTheSystemResolvesToOnePortAreCaught) {
  cli::InventoryPlaces places;
  places.resolve = [](const std::string& kind, const std::string& where) -> std::string {
    if (kind == "port" && where == "COM1") return "/dev/ttyUSB0";
    if (kind == "device") return where == "/dev/serial/by-id/x" ? "/dev/ttyUSB0" : where;
    if (kind == "url")
      return where.rfind("localhost:", 0) == 0 ? "127.0.0.1" + where.substr(9) : where;
    return "";
  };
  const auto inv = ReadInventory(
      "[[reader]]\nname = \"a\"\nport = \"COM1\"\n"
      "[[reader]]\nname = \"b\"\ndevice = \"/dev/serial/by-id/x\"\n"
      "[[reader]]\nname = \"c\"\nurl = \"tcp://127.0.0.1:4001\"\n"
      "[[reader]]\nname = \"d\"\nurl = \"rfc2217://localhost:4001\"\n"
      "[[reader]]\nname = \"e\"\nurl = \"rfc2217://localhost:4002\"\n",
      places);
  // Reader b's device resolves to the same place as a's COM1, and d's localhost:4001 to the same
  // as c's. Reader e, on 4002, clashes with nothing, so there are two problems.
  ASSERT_EQ(inv.problems.size(), 2u);
  EXPECT_EQ(inv.problems[0].line, 6);
  // The message quotes the first entry's text as written, not its resolved form, with that entry's
  // place line.
  EXPECT_NE(inv.problems[0].message.find("same port as \"COM1\" on line 3"), std::string::npos);
  EXPECT_EQ(inv.problems[1].line, 12);
  EXPECT_NE(inv.problems[1].message.find("same port as \"tcp://127.0.0.1:4001\""),
            std::string::npos);
}

TEST(InventoryPlacesTest, ProblemsComeInTheOrderOfTheirLines) {
  // The second entry's unknown key (line 7) is found before its duplicate
  // name (line 5) as the entry is read.
  const auto inv = ReadInventory(
      "[[reader]]\nname = \"a\"\nport = \"COM1\"\n"
      "[[reader]]\nname = \"a\"\nport = \"COM2\"\ncolour = \"red\"\n");
  ASSERT_EQ(inv.problems.size(), 2u);
  EXPECT_EQ(inv.problems[0].line, 5);
  EXPECT_EQ(inv.problems[1].line, 7);
}

}  // namespace
}  // namespace tolvex
