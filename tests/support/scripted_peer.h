#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim_serial.h"

namespace tolvex::testing {

// Reply frame for a body: LF, body, checksum pair, CR.
std::string ReplyFrame(const std::string& body);

// A far end that answers every request frame from a script: a test says
// exactly which bytes come back, when and how fast, to show one behaviour
// of the program's side of the line.
class ScriptedPeer : public SimPeer {
 public:
  struct Response {
    std::string bytes;            // empty: no answer
    uint32_t delay_us = 1000;     // after the request's last byte
    unsigned byte_time_us = 500;  // pacing
    bool endless = false;         // after bytes, 'Z' keeps coming without end
  };

  // Used when the script is empty; by default nothing answers.
  std::function<Response(const std::string& command)> fallback;
  std::deque<Response> script;
  std::vector<std::string> commands;  // command texts heard, in order

  void OnWrite(SimLine& line, const uint8_t* data, size_t count,
               const LineSettings& host_settings) override;
  void Produce(SimLine& line, uint64_t until_us) override;

 private:
  std::string pending_;
  bool endless_ = false;
  uint64_t next_garbage_us_ = 0;
  unsigned garbage_time_us_ = 0;
};

}  // namespace tolvex::testing
