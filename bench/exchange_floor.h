#pragma once
#include <string>

#include "bench/port_tap.h"

namespace tolvex::bench {

// The emulator's line: how long a byte takes at the line settings in use
// (the same both ways, since the emulator answers at the rate it heard), and
// the delay between hearing a request and starting the reply.
struct LineModel {
  double byte_time_us = 0;
  double processing_delay_us = 0;
  // A USB adapter's latency timer on the program's side (0: none): reply
  // bytes reach the program in bursts this far apart, the first burst one
  // period after the first byte came in.
  double adapter_latency_us = 0;
};

// When each part of one exchange would happen if the program took no time of
// its own: writes back to back with only the link's pauses after them (1 ms
// after a single byte, 5 ms after the command block), each write heard by
// the emulator once its bytes have crossed the wire, the reply starting one
// processing delay after the CR has been heard and ending m byte times later.
// The exchange cannot end before the last pause is over nor before the last
// reply byte is in. All times from the start of the first write.
struct ExchangeFloor {
  double pauses_us = 0;     // sum of the pauses after the writes
  double heard_us = 0;      // the emulator has heard the CR
  double reply_end_us = 0;  // the last reply byte is in
  double floor_us = 0;      // max(pauses_us, reply_end_us)
};

ExchangeFloor FloorOf(const ExchangeRecord& exchange, const LineModel& line);

// Where a recorded exchange lost time against its floor, in microseconds.
struct Lateness {
  double writes_us = 0;    // the request's last write, later than the pauses alone allow
  double delivery_us = 0;  // the last reply byte, later than the emulator owed it
                           // counting from the writes as they really came
  double receive_us = 0;   // from the last reply byte read to the exchange's end
};

// start and end: the exchange as its caller timed it.
Lateness LatenessOf(const ExchangeRecord& exchange, const LineModel& line,
                    ExchangeRecord::Time start, ExchangeRecord::Time end);

// How much later than its wire time the last reply byte reaches the program
// because the emulator sends a reply in bursts: it sleeps at least 1 ms
// between two writes and then writes every byte that has come due. A share
// of every exchange's overhead that no program can avoid on this test line.
double EmulatorBurstDelayUs(const ExchangeRecord& exchange, const LineModel& line);

// One line saying how the floor of this exchange comes about.
std::string Explain(const ExchangeRecord& exchange, const LineModel& line);

}  // namespace tolvex::bench
