#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net/telnet_codes.h"

namespace tolvex::telnet {

// The Telnet side of a network serial port: takes the server's byte stream
// apart into data, option talk and COM port answers, and builds what goes
// the other way. Option talk follows RFC 1143's rule: answer only a request
// that changes an option's state, so that two sides never loop.
class TelnetSession {
 public:
  // Asks for the COM port option and binary data both ways.
  std::vector<uint8_t> Opening();

  // Feeds bytes from the server: data bytes are appended to data, answers
  // owed to the server to reply.
  void Receive(const uint8_t* in, size_t count, std::vector<uint8_t>& data,
               std::vector<uint8_t>& reply);

  // Data for the server, with 0xFF doubled. Outside a COM port session CR
  // is followed by NUL while the server has not agreed to binary data from
  // us (the NVT rule); in one the data is the serial line's, byte for byte.
  void AppendData(const uint8_t* in, size_t count, std::vector<uint8_t>& out) const;
  // IAC SB COM-PORT-OPTION command value... IAC SE, escaped.
  static void AppendComCommand(ComCommand command, const std::vector<uint8_t>& value,
                               std::vector<uint8_t>& out);
  // What this client calls itself when the server asks for its signature.
  static constexpr char kSignatureText[] = "tolvex";

  enum class Agreement { Pending, Agreed, Refused };
  Agreement ComPort() const;
  // How many answers to this command the server has sent, and the value of
  // the last one.
  unsigned Answers(ComCommand command) const { return answers_[command % kCommands]; }
  const std::vector<uint8_t>& LastAnswer(ComCommand command) const {
    return last_answer_[command % kCommands];
  }
  // How much data the Receive call that took the last answer to this
  // command had appended before it: data from before the answer is
  // data[0..mark) of that call.
  size_t DataMarkOfLastAnswer(ComCommand command) const { return data_mark_[command % kCommands]; }

 private:
  enum class State : uint8_t { No, WantYes, Yes };
  enum class Parse : uint8_t { Data, Iac, Option, Sub, SubIac };
  static constexpr size_t kCommands = 13;
  static constexpr size_t kMaxSub = 64;  // longer subnegotiations are cut; none we read is

  void OnOption(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply);
  void OnSubnegotiation(size_t data_mark, std::vector<uint8_t>& reply);
  // The NVT's CR NUL rule holds for data this way (server to us, or us to
  // the server) only outside a COM port session and without binary data.
  bool NvtCrNul(const std::array<State, 256>& side) const {
    return local_[kComPort] != State::Yes && side[kBinary] != State::Yes;
  }

  std::array<State, 256> local_{};   // we WILL
  std::array<State, 256> remote_{};  // the server WILLs
  bool com_port_refused_ = false;
  Parse parse_ = Parse::Data;
  uint8_t verb_ = 0;
  bool after_cr_ = false;
  std::vector<uint8_t> sub_;
  std::array<unsigned, kCommands> answers_{};
  std::array<std::vector<uint8_t>, kCommands> last_answer_{};
  std::array<size_t, kCommands> data_mark_{};
};

}  // namespace tolvex::telnet
