#pragma once
#include <cstdint>

// The Telnet bytes (RFC 854, 856, 858) and the COM port option (RFC 2217)
// that the network link speaks.
namespace tolvex::telnet {

enum Byte : uint8_t {
  kSe = 240,  // end of subnegotiation
  kNop = 241,
  kSb = 250,  // start of subnegotiation
  kWill = 251,
  kWont = 252,
  kDo = 253,
  kDont = 254,
  kIac = 255,  // interpret as command; doubled in data
};

enum Option : uint8_t {
  kBinary = 0,           // RFC 856: 8-bit data both ways
  kSuppressGoAhead = 3,  // RFC 858
  kComPort = 44,         // RFC 2217
};

// What the link does when the server offers (WILL) or asks for (DO) an
// option: agree or refuse. Anything not in the table is refused.
struct OptionPolicy {
  Option option;
  bool server_may;  // we answer its WILL with DO
  bool we_will;     // we answer its DO with WILL
};
constexpr OptionPolicy kOptionPolicy[] = {
    {kBinary, true, true},
    {kSuppressGoAhead, true, true},
    {kComPort, false, true},
};

// RFC 2217 commands, client to server; the server answers with the code
// plus kServerOffset and the value it took.
enum ComCommand : uint8_t {
  kSignature = 0,
  kSetBaudRate = 1,  // 4 bytes, network order; 0 asks for the present rate
  kSetDataSize = 2,  // 5..8; 0 asks
  kSetParity = 3,    // see kParityCodes; 0 asks
  kSetStopSize = 4,  // 1, 2, 3 = 1.5; 0 asks
  kSetControl = 5,   // flow control, break, DTR, RTS: optional for servers
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kFlowControlSuspend = 8,
  kFlowControlResume = 9,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,  // 1: the server's receive buffer, 2: transmit, 3: both
};
constexpr uint8_t kServerOffset = 100;
constexpr uint8_t kPurgeReceive = 1;
// SET-CONTROL's value for no flow control, outbound and both ways.
constexpr uint8_t kNoFlowControl = 1;

struct ParityCode {
  char letter;  // as in a mode text
  uint8_t code;
};
constexpr ParityCode kParityCodes[] = {{'n', 1}, {'o', 2}, {'e', 3}, {'m', 4}, {'s', 5}};

}  // namespace tolvex::telnet
