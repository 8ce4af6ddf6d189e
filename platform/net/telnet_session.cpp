#include "platform/net/telnet_session.h"

#include <initializer_list>
#include <string_view>

namespace tolvex::telnet {
namespace {

const OptionPolicy* PolicyOf(uint8_t option) {
  for (const OptionPolicy& p : kOptionPolicy)
    if (p.option == option) return &p;
  return nullptr;
}

// Byte by byte: GCC 12 warns falsely about inserting an initializer list
// into a vector of bytes.
void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out.push_back(b);
}

void Put(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
  Append(out, {kIac, verb, option});
}

}  // namespace

std::vector<uint8_t> TelnetSession::Opening() {
  std::vector<uint8_t> out;
  for (const uint8_t option : {kComPort, kBinary}) {
    local_[option] = State::WantYes;
    Put(out, kWill, option);
  }
  remote_[kBinary] = State::WantYes;
  Put(out, kDo, kBinary);
  return out;
}

TelnetSession::Agreement TelnetSession::ComPort() const {
  if (local_[kComPort] == State::Yes) return Agreement::Agreed;
  return com_port_refused_ ? Agreement::Refused : Agreement::Pending;
}

void TelnetSession::OnOption(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply) {
  const OptionPolicy* policy = PolicyOf(option);
  const bool asks_us = verb == kDo || verb == kDont;
  State& state = asks_us ? local_[option] : remote_[option];
  const bool allowed = policy && (asks_us ? policy->we_will : policy->server_may);
  const uint8_t yes = asks_us ? kWill : kDo, no = asks_us ? kWont : kDont;
  if (verb == kDo || verb == kWill) {
    if (state == State::WantYes) {
      state = State::Yes;  // the answer to our own request
    } else if (state == State::No) {
      if (allowed) state = State::Yes;
      Put(reply, allowed ? yes : no, option);
    }
  } else {
    // DONT 44 answers our WILL; some servers say WONT 44 instead. Either,
    // while we wait for the agreement, is a refusal.
    if (option == kComPort && local_[kComPort] == State::WantYes) {
      com_port_refused_ = true;
      local_[kComPort] = State::No;
    }
    if (state == State::Yes) Put(reply, no, option);
    state = State::No;
  }
}

void TelnetSession::OnSubnegotiation(size_t data_mark, std::vector<uint8_t>& reply) {
  if (sub_.size() < 2 || sub_[0] != kComPort || sub_[1] < kServerOffset) return;
  const size_t command = sub_[1] - kServerOffset;
  if (command >= kCommands) return;
  if (command == kSignature) {
    // The server's SIGNATURE with no text asks for ours; with text it is
    // its own, which we never ask for. Neither answers anything of ours.
    if (sub_.size() == 2) {
      const std::string_view text = kSignatureText;
      AppendComCommand(kSignature, std::vector<uint8_t>(text.begin(), text.end()), reply);
    }
    return;
  }
  ++answers_[command];
  last_answer_[command].assign(sub_.begin() + 2, sub_.end());
  data_mark_[command] = data_mark;
}

void TelnetSession::Receive(const uint8_t* in, size_t count, std::vector<uint8_t>& data,
                            std::vector<uint8_t>& reply) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = in[i];
    switch (parse_) {
      case Parse::Data:
        if (b == kIac) {
          parse_ = Parse::Iac;
          break;
        }
        // Without binary data from the server, a CR comes as CR NUL.
        if (b == 0 && after_cr_ && NvtCrNul(remote_)) {
          after_cr_ = false;
          break;
        }
        after_cr_ = b == '\r';
        data.push_back(b);
        break;
      case Parse::Iac:
        parse_ = Parse::Data;
        if (b == kIac) {
          after_cr_ = false;
          data.push_back(kIac);
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          verb_ = b;
          parse_ = Parse::Option;
        } else if (b == kSb) {
          sub_.clear();
          parse_ = Parse::Sub;
        }  // NOP, GA and the rest carry nothing for a serial line
        break;
      case Parse::Option:
        OnOption(verb_, b, reply);
        parse_ = Parse::Data;
        break;
      case Parse::Sub:
        if (b == kIac)
          parse_ = Parse::SubIac;
        else if (sub_.size() < kMaxSub)
          sub_.push_back(b);
        break;
      case Parse::SubIac:
        if (b == kSe) {
          OnSubnegotiation(data.size(), reply);
          parse_ = Parse::Data;
        } else if (b == kIac) {
          // IAC IAC is a 255 in the value.
          if (sub_.size() < kMaxSub) sub_.push_back(b);
          parse_ = Parse::Sub;
        } else {
          // Any other command ends a broken subnegotiation, which is
          // dropped, and is read as the command it is; staying inside would
          // swallow the data up to some later IAC SE.
          sub_.clear();
          parse_ = Parse::Iac;
          --i;
        }
        break;
    }
  }
}

void TelnetSession::AppendData(const uint8_t* in, size_t count, std::vector<uint8_t>& out) const {
  const bool cr_nul = NvtCrNul(local_);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(in[i]);
    if (in[i] == kIac) out.push_back(kIac);
    if (in[i] == '\r' && cr_nul) out.push_back(0);
  }
}

void TelnetSession::AppendComCommand(ComCommand command, const std::vector<uint8_t>& value,
                                     std::vector<uint8_t>& out) {
  Append(out, {kIac, kSb, kComPort, command});
  for (uint8_t b : value) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
  Append(out, {kIac, kSe});
}

}  // namespace tolvex::telnet
