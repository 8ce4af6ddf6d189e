// tolvex-emulator: an emulated reader on a pseudo-terminal.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "emulator/pty/options.h"
#include "emulator/pty/pty_host.h"
#include "platform/unix/com_names.h"

int main(int argc, char** argv) {
  using namespace tolvex::emu;
  std::string error;
  const auto options = ParseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "tolvex-emulator: %s (see --help)\n", error.c_str());
    // Exit status 2 marks a mistake on the command line or in the setup; --help and a normal run
    // end with 0.
    return 2;
  }
  if (options->help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  ReaderEmulator reader;
  // The options are applied before the host starts, so the first request already meets the chosen
  // state, records and faults.
  options->ApplyTo(reader);
  HostSetup setup;
  setup.com = options->com;
  setup.ports_dir = options->ports_dir.empty() ? tolvex::DefaultPortsDir() : options->ports_dir;
  // Only the fallback default gets this check. The results of both mkdir calls are ignored:
  // whatever state the directory ends in is judged by PrivateDirProblem, and a non-empty answer
  // stops the program.
  if (options->ports_dir.empty() && tolvex::PortsDirIsFallback()) {
    // A shared temporary directory: ours only if nobody else can place links
    // in it, which is also what the program checks before reading them.
    const std::filesystem::path dir(setup.ports_dir);
    mkdir(dir.parent_path().c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    if (const std::string problem = tolvex::PrivateDirProblem(setup.ports_dir); !problem.empty()) {
      std::fprintf(stderr, "tolvex-emulator: %s; use --ports-dir or set TOLVEX_PORTS\n",
                   problem.c_str());
      return 2;
    }
  }
  // com 0 comes from --com auto; FirstFreeComNumber answers 0 when no number is free.
  if (setup.com == 0) {
    tolvex::PortRoots roots = tolvex::PortRoots::FromEnvironment();
    roots.ports_dir = setup.ports_dir;
    setup.com = tolvex::FirstFreeComNumber(roots);
    if (setup.com == 0) {
      std::fputs("tolvex-emulator: COM1 to COM16 all name a device already\n", stderr);
      return 2;
    }
  }
  setup.trace_path = options->trace_path;
  setup.control_path = options->control_path;
  // No --latency-ms means 0: each byte is handed over as it crosses the wire.
  setup.adapter_latency_ms = uint32_t(options->latency_ms.value_or(0));
  return RunPtyHost(reader, setup);
}
