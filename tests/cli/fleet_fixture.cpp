/*
 * Builds a test world of sixteen simulated serial lanes, each with its own SimWorld, port set and
 * optional emulated reader, plus a main world for the command itself and a temporary folder that
 * is removed with the world. Run wires a CliEnv to string streams and gives each worker the ports,
 * clock and pump of one lane, chosen from the worker's COM number or /dev/sim path, so workers of
 * one run touch separate lanes. Reader and Heard dereference the lane's reader, so AddReader must
 * come first for that port. Inventory and Site write the inventory file and seed the readers that
 * the tests then run against.
 */
#include "tests/cli/fleet_fixture.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tolvex::testing {
namespace {

// The lane's ports under a fixed number: a device path opens as any number.
class LanePorts : public SerialPorts {
 public:
  // Wraps one lane's SimSerialPorts so that every Open goes to number_, whatever number the caller
  // passes; a worker that reached the lane as /dev/sim2 therefore opens the same attached reader
  // as COM2.
  LanePorts(SimSerialPorts& ports, int number) : ports_(ports), number_(number) {}
  std::unique_ptr<SerialPort> Open(int, const std::string& settings) override {
    return ports_.Open(number_, settings);
  }

 private:
  // A reference into a Lane owned by FleetWorld, so the lane must outlive this object.
  SimSerialPorts& ports_;
  int number_;
};

}  // namespace

// All 17 lanes are allocated, index 0 included, although no worker is handed lane 0. The folder
// name joins steady-clock ticks with a process-wide counter, so two worlds made in the same tick
// still get different folders.
FleetWorld::FleetWorld() {
  for (auto& lane : lanes_) lane = std::make_unique<Lane>();
  static int counter = 0;
  const auto run = std::chrono::steady_clock::now().time_since_epoch().count();
  dir_ = std::filesystem::temp_directory_path() /
         ("tolvex-fleet-" + std::to_string(run) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir_);
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
FleetWorld::~FleetWorld() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// at() throws std::out_of_range for a port outside 0..16. Any reader already on the lane is
// replaced. The emulator is made first, then the SimReader peer that refers to it, and only then
// is the peer attached under the port number.
emu::ReaderEmulator& FleetWorld::AddReader(int port, const std::string& serial,
                                           int settings_index) {
  Lane& lane = *lanes_.at(size_t(port));
  lane.reader = std::make_unique<emu::ReaderEmulator>();
  lane.reader->state.serial = serial;
  lane.reader->state.settings_index = settings_index;
  lane.peer = std::make_unique<emu::SimReader>(*lane.reader);
  lane.ports.Attach(port, lane.peer.get());
  return *lane.reader;
}

// Entries whose checksum did not verify are dropped, so only commands the reader could act on are
// listed, in trace order.
std::vector<std::string> FleetWorld::Heard(int port) const {
  std::vector<std::string> out;
  for (const auto& e : lanes_.at(size_t(port))->reader->trace)
    if (e.checksum_ok) out.push_back(e.command);
  return out;
}

// The fault is appended, so faults added earlier stay in force until Recover empties the list.
void FleetWorld::GoSilentAfter(int port, int skip) {
  emu::Fault f;
  f.kind = emu::Fault::Kind::NoReply;
  f.skip = skip;
  Reader(port).faults.push_back(f);
}

// Both streams are local and are read only after RunCli returns. With one_stream set, err is bound
// to out, so their interleaving is kept. utc_now returns a fixed string, so reports are the same
// on every run.
CliRun FleetWorld::Run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  cli::CliEnv env(main_ports_, main_, main_, out, one_stream ? out : err);
  env.utc_now = [] { return std::string("2026-12-15T06:00:00Z"); };
  env.err_is_terminal = err_is_terminal;
  env.diagnose_port = diagnose_port;
  // Shared by every worker thread through stop_requested, hence atomic. With stop_after_checks =
  // 8, checks 1 to 8 return false and the ninth and later ones return true.
  std::atomic<int> checks{0};
  if (stop_after_checks)
    env.stop_requested = [this, &checks] { return ++checks > stop_after_checks; };
  env.worker_line = [this](const std::string& kind, const std::string& where) {
    // How many workers are at this point at once (a worker is here only
    // as it starts on a reader).
    const int now = ++at_once_;
    // Raises most_at_once to now. On a failed compare-exchange, seen is reloaded, and the loop
    // ends once the stored maximum is already at least now.
    for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
    }
    // Holding each worker here briefly lets workers that start together overlap, so most_at_once
    // can see them side by side.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --at_once_;
    cli::WorkerLine line;
    int port = 0;
    // "COM7" and "/dev/sim7" both give port 7. Any other kind or prefix leaves port 0, which the
    // range check below rejects.
    if (kind == "port" && where.rfind("COM", 0) == 0)
      port = std::stoi(where.substr(3));
    else if (kind == "device" && where.rfind("/dev/sim", 0) == 0)
      port = std::stoi(where.substr(8));
    if (port < 1 || port > 16) {
      line.error = "no such line in the simulated world";
      return line;
    }
    Lane& lane = *lanes_.at(size_t(port));
    // Each worker gets its lane's own ports, clock and pump, so the lanes advance their virtual
    // time independently of one another.
    line.ports = std::make_unique<LanePorts>(lane.ports, port);
    line.clock = &lane.world;
    line.pump = &lane.world;
    return line;
  };
  // The program name goes first, so args follow it as they would on a command line.
  std::vector<std::string> argv = {"tolvex"};
  argv.insert(argv.end(), args.begin(), args.end());
  CliRun r;
  r.code = cli::RunCli(argv, env);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Entries are written in the order the ports are given, separated by blank lines. An existing file
// at the path is overwritten.
std::string FleetWorld::Inventory(const std::vector<int>& ports, const std::string& name) {
  std::string text;
  for (int p : ports)
    text += "[[reader]]\nname = \"door-" + std::to_string(p) + "\"\nport = \"COM" +
            std::to_string(p) + "\"\nsettings = \"115200,e,8,1\"\n\n";
  const std::string path = Path(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Each line must be complete JSON; nlohmann::json::parse throws on an empty or malformed line,
// which fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(nlohmann::json::parse(l));
  return out;
}

// The seed n + 100 * p keeps records distinct across readers: finger 3 of reader 2 is
// SampleRecord(203). number is then set to n, so each stored record carries its own finger number.
std::vector<FingerRecord> Site(FleetWorld& w, int readers, int fingers) {
  std::vector<FingerRecord> stored;
  for (int p = 1; p <= readers; ++p) {
    auto& r = w.AddReader(p, "5A5A000" + std::to_string(p));
    for (int n = 1; n <= fingers; ++n) {
      FingerRecord rec = SampleRecord(n + 100 * p);
      rec.number = n;
      StoreRecord(r, rec);
      stored.push_back(rec);
    }
  }
  return stored;
}

}  // namespace tolvex::testing
