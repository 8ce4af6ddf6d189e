/*
 * Searches several serial ports at once for a reader, one job per port, and reports what each port
 * saw. Each job runs its own ReaderClient through a shared opener that opens one port at a time,
 * and notes each exchange's verdict in its own report. Each job also asks a shared Winner whether
 * to give up. All jobs are joined before the lowest answering port is chosen.
 */
#include "cli/parallel_scan.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <thread>

#include "link/commands.h"

namespace tolvex::cli {
namespace {

// The fallback return is reached only by a value outside the enum.
const char* SeenText(PortSearchReport::Seen seen) {
  switch (seen) {
    case PortSearchReport::Seen::NotOpened:
      return "not opened";
    case PortSearchReport::Seen::Nothing:
      return "nothing";
    case PortSearchReport::Seen::BytesWithoutFrame:
      return "bytes without a frame";
    case PortSearchReport::Seen::BadFrames:
      return "bad frames";
    case PortSearchReport::Seen::Reader:
      return "reader";
  }
  return "";
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  // Items are joined with a comma and nothing comes before the first: {"a","b"} gives "a, b", and
  // an empty list gives "".
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
  // Each settings string is kept once, however many exchanges fail at it the same way.
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Opens one port at a time: the machine's port lookup is not made to be
// entered by several threads at once, and an open is short beside a probe.
class OneOpenAtATime : public SerialPorts {
 public:
  explicit OneOpenAtATime(SerialPorts& inner) : inner_(inner) {}
  std::unique_ptr<SerialPort> Open(int number, const std::string& settings) override {
    // Only the open is serialized; the port it returns is then used by its worker without the
    // lock.
    std::lock_guard lock(mutex_);
    return inner_.Open(number, settings);
  }

 private:
  SerialPorts& inner_;
  std::mutex mutex_;
};

// The lowest port that has answered so far, and when.
class Winner {
 public:
  void Answered(int port, uint32_t at_ms) {
    std::lock_guard lock(mutex_);
    // The lowest port is kept; a higher port that answers later changes nothing.
    if (port < port_) {
      port_ = port;
      at_ms_ = at_ms;
    }
  }
  // True once a port below this one has answered, as seen at now_ms.
  bool Below(int port, uint32_t now_ms) {
    std::lock_guard lock(mutex_);
    // port_ starts at INT_MAX, so nothing counts as below until a port answers. The difference is
    // read as signed so that a wrapping millisecond clock still compares: at_ms 4294967290 and now
    // 5 differ by 11, which counts as reached.
    return port_ < port && int32_t(now_ms - at_ms_) >= 0;
  }

 private:
  std::mutex mutex_;
  int port_ = INT_MAX;
  uint32_t at_ms_ = 0;
};

void RunSideBySide(CliEnv& env, std::vector<std::function<void()>>& jobs) {
  // A hook in env runs the jobs when it is set; otherwise there is one thread per job. Either way
  // this returns only when every job is done, which the jobs need because they hold references to
  // the caller's locals.
  if (env.side_by_side) return env.side_by_side(jobs);
  std::vector<std::thread> threads;
  threads.reserve(jobs.size());
  for (auto& job : jobs) threads.emplace_back(job);
  for (auto& t : threads) t.join();
}

void Note(PortSearchReport& report, const ExchangeReport& r, const std::string& settings) {
  switch (r.verdict) {
    case Verdict::NoReply:
      // No reply, yet bytes came: no frame formed at these settings.
      if (r.length > 0) AddOnce(report.garbled_at, settings);
      break;
    case Verdict::WrongPair:
    case Verdict::TooShort:
    case Verdict::WrongLength:
      AddOnce(report.bad_frames_at, settings);
      break;
    case Verdict::Accepted:
      break;
  }
}

}  // namespace

Json PortReportJson(const PortSearchReport& r) {
  Json j{{"port", "COM" + std::to_string(r.port)}, {"seen", SeenText(r.seen)}, {"ms", r.ms}};
  if (!r.garbled_at.empty()) j["bytes_without_frame_at"] = r.garbled_at;
  if (!r.bad_frames_at.empty()) j["bad_frames_at"] = r.bad_frames_at;
  if (r.found) {
    // settings_index picks the settings' text from the command table.
    j["settings"] = cmd::kSettingsTable[size_t(r.found->settings_index)];
    j["serial"] = r.found->probe.serial;
  }
  if (r.stopped) j["stopped"] = true;
  return j;
}

std::string PortReportText(const PortSearchReport& r) {
  std::string line = "COM" + std::to_string(r.port) + ": ";
  switch (r.seen) {
    case PortSearchReport::Seen::NotOpened:
      line += "absent or held by another program";
      break;
    case PortSearchReport::Seen::Nothing:
      line += "no answer at any settings tried";
      break;
    case PortSearchReport::Seen::BytesWithoutFrame:
      line += "bytes that never made a frame at " + Joined(r.garbled_at) +
              " (wrong parity or baud rate?)";
      break;
    case PortSearchReport::Seen::BadFrames:
      line += "frames with a wrong pair at " + Joined(r.bad_frames_at);
      break;
    case PortSearchReport::Seen::Reader:
      line += "reader " + PlainText(r.found->probe.serial) + " at " +
              cmd::kSettingsTable[size_t(r.found->settings_index)];
      break;
  }
  // Garbled bytes are added as a side note only when the main verdict is something else, such as
  // bad frames at one setting and garbled bytes at another.
  if (r.seen != PortSearchReport::Seen::Reader && !r.garbled_at.empty() &&
      r.seen != PortSearchReport::Seen::BytesWithoutFrame)
    line += "; bytes without a frame at " + Joined(r.garbled_at);
  if (r.stopped) line += " (stopped: a lower port answered)";
  return line;
}

ParallelSearchResult ParallelSearch(CliEnv& env, SerialPorts& ports,
                                    const std::vector<int>& port_numbers,
                                    const std::vector<int>& settings_indexes,
                                    const std::function<void(const ExchangeReport&)>& trace) {
  OneOpenAtATime opener(ports);
  Winner winner;
  std::mutex trace_mutex;
  std::vector<PortSearchReport> reports(port_numbers.size());
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i < port_numbers.size(); ++i) {
    // Each job writes only reports[i], so the reports need no lock; the opener, the winner and the
    // trace are locked where they are shared.
    jobs.push_back([&, i] {
      PortSearchReport& report = reports[i];
      const int port = port_numbers[i];
      report.port = port;
      ReaderClient client(opener, env.clock, env.pump);
      client.on_exchange = [&](const ExchangeReport& r) {
        Note(report, r, client.OpenSettings());
        if (!trace) return;
        std::lock_guard lock(trace_mutex);
        trace(r);
      };
      const auto stop = [&] {
        // This is Search's stop test. stopped records whether a lower port had already answered or
        // a stop was requested.
        report.stopped = winner.Below(port, env.clock.Now()) || env.stop_requested();
        return report.stopped;
      };
      const uint32_t start = env.clock.Now();
      const auto result = client.Search({port}, settings_indexes, stop);
      report.ms = env.clock.Now() - start;
      if (result.found) {
        winner.Answered(port, env.clock.Now());
        report.found = result.found;
      }
      using Seen = PortSearchReport::Seen;
      // An answer outranks bad frames, which outrank bytes without a frame, which outrank a bare
      // open.
      report.seen = result.found                    ? Seen::Reader
                    : !report.bad_frames_at.empty() ? Seen::BadFrames
                    : !report.garbled_at.empty()    ? Seen::BytesWithoutFrame
                    : result.any_opened             ? Seen::Nothing
                                                    : Seen::NotOpened;
    });
  }
  RunSideBySide(env, jobs);

  ParallelSearchResult out;
  out.ports = std::move(reports);
  for (const PortSearchReport& r : out.ports) {
    out.any_opened = out.any_opened || r.seen != PortSearchReport::Seen::NotOpened;
    // The winner is chosen by port number, not by finishing order: COM5 finishing before COM3
    // still loses to COM3.
    if (r.found && (!out.found || r.port < out.found->port)) out.found = r.found;
  }
  return out;
}

}  // namespace tolvex::cli
