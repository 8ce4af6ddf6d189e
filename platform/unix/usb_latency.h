#pragma once
#include <optional>
#include <string>

namespace tolvex {

// The latency timer of a USB serial adapter (FTDI and alike): how long the
// adapter holds received bytes before handing them to the machine, 16 ms by
// default. Every reply then arrives in bursts that far apart; 1 ms makes a
// slow adapter keep pace with the line. Linux shows it in sysfs as
// <sys>/class/tty/<tty>/device/latency_timer.

// The attribute's path for a device (a path or a link to it), "" when the
// device has none (not a USB adapter, or one without the timer).
std::string LatencyTimerPath(const std::string& sys_root, const std::string& device);
// Its value in milliseconds, nullopt when there is none to read.
std::optional<int> ReadLatencyTimer(const std::string& sys_root, const std::string& device);

enum class LatencyWrite { Done, NoTimer, NotPermitted, Failed };
LatencyWrite WriteLatencyTimer(const std::string& sys_root, const std::string& device, int ms);

}  // namespace tolvex
