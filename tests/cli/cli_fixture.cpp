/*
 * Runs the command-line program inside the test process against a simulated world, with emulated
 * readers attached to simulated serial ports and the output streams captured into a CliRun.
 * Readers and their SimReader peers sit in two 16-slot arrays indexed by port minus one, so
 * AddReader must come first on a port before Reader, Heard, ClearHeard or Fault use it. Run builds
 * a fresh environment for each call, and its clock, prompt, standard input, port list and
 * side-by-side hooks read and write the fixture's public fields. Free helpers build sample finger
 * records, store them as a reader would, name temporary files, append port options and set
 * environment variables.
 */
#include "tests/cli/cli_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "link/hex_fields.h"

namespace tolvex::testing {

CliWorld::CliWorld() = default;

emu::ReaderEmulator& CliWorld::AddReader(int port, int settings_index) {
  // Ports are numbered 1..16, and at() throws std::out_of_range for any other number.
  auto& reader = readers_.at(size_t(port - 1));
  reader = std::make_unique<emu::ReaderEmulator>();
  reader->state.settings_index = settings_index;
  peers_.at(size_t(port - 1)) = std::make_unique<emu::SimReader>(*reader);
  ports.Attach(port, peers_.at(size_t(port - 1)).get());
  return *reader;
}

std::vector<std::string> CliWorld::Heard(int port) const {
  std::vector<std::string> out;
  for (const auto& e : readers_.at(size_t(port - 1))->trace)
    if (e.checksum_ok) out.push_back(e.command);
  return out;
}

void CliWorld::Fault(int port, emu::Fault::Kind kind, const std::string& command, int skip,
                     int times) {
  // The fault is appended, so faults added earlier on that port stay in force.
  emu::Fault f;
  f.kind = kind;
  f.command = command;
  f.skip = skip;
  f.times = times;
  Reader(port).faults.push_back(f);
}

CliRun CliWorld::Run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  cli::CliEnv env(ports, world, world, out, err);
  // Stop and DoAt times count from this run's start, not from the world's creation, so each Run
  // measures them afresh.
  const uint32_t start = world.ElapsedMs();
  env.stop_requested = [this, start] {
    const uint32_t elapsed = world.ElapsedMs() - start;
    // std::exchange empties do_ before calling it, so the action runs at most once, even across
    // later runs, and may call DoAt to queue another.
    if (do_ && elapsed >= do_at_ms_) std::exchange(do_, nullptr)();
    // A stop time of 0 means the stop signal never arrives.
    return stop_at_ms_ && elapsed >= stop_at_ms_;
  };
  env.err_is_terminal = err_is_terminal;
  env.scrypt_log_n = 10;  // milliseconds, not the second of the usual 18
  env.ask_secret = [this](const std::string& prompt) -> std::optional<std::string> {
    // The prompt is kept even when nothing is left to type.
    prompts.push_back(prompt);
    if (typed.empty()) return std::nullopt;
    std::string line = typed.front();
    // Typed lines are used in order and stay used up across runs.
    typed.erase(typed.begin());
    return line;
  };
  env.epoch_us = [this] { return epoch_us; };
  env.side_by_side = [this](std::vector<std::function<void()>>& jobs) {
    const uint64_t start = world.NowUs();
    uint64_t end = start;
    std::vector<size_t> order(jobs.size());
    // For three jobs the order is 0,1,2, or 2,1,0 when reverse_workers is set.
    for (size_t i = 0; i < order.size(); ++i) order[i] = reverse_workers ? order.size() - 1 - i : i;
    for (size_t i : order) {
      // Every job restarts the clock at the common start. With jobs that take 300 ms and 800 ms,
      // the clock ends at start + 800 ms and 800 is recorded.
      world.SetNowUs(start);
      jobs[i]();
      end = std::max(end, world.NowUs());
    }
    world.SetNowUs(end);
    // The integer division truncates to whole milliseconds.
    side_by_side_ms.push_back(uint32_t((end - start) / 1000));
  };
  env.utc_now = [] { return std::string("2026-12-15T06:00:00Z"); };
  env.list_ports = [this] { return port_entries; };
  env.set_latency = set_latency;
  env.latency_of = latency_of;
  // A held line is held by minicom; an absent one does not exist.
  env.diagnose_port = [this](int number, const std::string&) {
    using Kind = cli::PortProblem::Kind;
    switch (ports.Line(number).state) {
      case SimLine::State::Absent:
        return cli::PortProblem{Kind::Missing, {}};
      case SimLine::State::Held:
        return cli::PortProblem{Kind::Held, {"minicom", 4242}};
      case SimLine::State::Free:
        break;
    }
    // A free line that still failed to open is neither missing nor held.
    return cli::PortProblem{Kind::Unusable, {}};
  };
  env.local_now = [this] {
    char text[40];
    const uint32_t ms = world.ElapsedMs();
    // Only the minutes, seconds and milliseconds follow virtual time. For example, 61234 ms
    // elapsed gives 01:01.234, and the minutes wrap at 60.
    std::snprintf(text, sizeof text, "2026-12-15T07:%02u:%02u.%03u+01:00", ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return std::string(text);
  };
  // The stream lives only for this Run, which is why RunCli must finish before it goes out of
  // scope.
  std::istringstream in(stdin_text);
  env.in = &in;
  // Arguments follow a program name, as in a real argv.
  std::vector<std::string> argv = {"tolvex"};
  argv.insert(argv.end(), args.begin(), args.end());
  CliRun r;
  r.code = cli::RunCli(argv, env);
  r.out = out.str();
  r.err = err.str();
  return r;
}

FingerRecord SampleRecord(int n) {
  FingerRecord r;
  r.number = n;
  char id[17];
  // The ID is 16 upper-case hex digits of 0x1000 + n; for n = 5 it is 0000000000001005.
  std::snprintf(id, sizeof id, "%016X", 0x1000u + unsigned(n));
  r.finger_id = id;
  for (size_t b = 0; b < 3; ++b) {
    std::string block;
    for (int i = 0; i < 64; ++i) {
      char four[5];
      // Each of the 3 blocks holds 64 four-digit groups, 256 characters in all. Group i of block b
      // is (7n + 131b + i) & 0xFFFF, so n = 1, b = 0, i = 0 gives 0007.
      std::snprintf(four, sizeof four, "%04X", unsigned((n * 7 + int(b) * 131 + i) & 0xFFFF));
      block += four;
    }
    r.blocks[b] = block;
  }
  return r;
}

void StoreRecord(emu::ReaderEmulator& reader, const FingerRecord& r) {
  // Record numbers start at 1, and at() throws for any number outside the reader's table.
  auto& rec = reader.state.records.at(size_t(r.number - 1));
  rec.enrolled = true;
  rec.finger_id = ReverseHexBytes(r.finger_id);  // the reader keeps the pairs as sent
  for (size_t b = 0; b < 3; ++b) rec.blocks[b] = r.blocks[b];
}

TempFile::TempFile(const std::string& name) {
  // The clock's reading keeps two test programs run at once apart.
  static int counter = 0;
  // The clock is read once per process, while the counter keeps the names apart within it.
  static const auto run = std::chrono::steady_clock::now().time_since_epoch().count();
  // The constructor only names the file and does not create it.
  path_ = (std::filesystem::temp_directory_path() /
           ("tolvex-cli-" + std::to_string(run) + "-" + std::to_string(++counter) + "-" + name))
              .string();
}

TempFile::~TempFile() {
  // Failures are ignored, since the file or its partial file may never have been written.
  std::remove(path_.c_str());
  std::remove((path_ + ".partial").c_str());
}

std::string TempFile::Read() const {
  std::ifstream in(path_, std::ios::binary);
  // A missing file reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void TempFile::Write(const std::string& text) const {
  std::ofstream(path_, std::ios::binary) << text;
}

std::vector<std::string> TempFile::Lines() const {
  std::ifstream in(path_);
  std::vector<std::string> lines;
  // getline strips the newlines and still keeps a last line that has none.
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> At(int port, std::vector<std::string> args, const char* settings) {
  args.insert(args.end(), {"--com", std::to_string(port), "--settings", settings});
  return args;
}

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  // A null value becomes an empty string, which _putenv_s takes as removing the variable.
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

}  // namespace tolvex::testing
