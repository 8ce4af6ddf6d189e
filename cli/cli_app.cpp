// The command line: one subcommand per task, the common options on all.
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <functional>

#include "cli/commands.h"
#include "cli/reader_modes.h"
#include "cli/session.h"
#include "link/commands.h"

namespace tolvex::cli {

int RunCli(const std::vector<std::string>& args, CliEnv& env) {
  CLI::App app{"tolvex: the fingerprint and card reader from the command line"};
  // "/dir/file" is a path, not a Windows-style "/option", on every system;
  // set before the commands are added, so that they inherit it.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Show the help of every command");
  // TOLVEX_VERSION is the project's version, set by the build.
  app.set_version_flag("--version", std::string("tolvex ") + TOLVEX_VERSION,
                       "Show the version and exit");

  CommonOptions common;
  std::string all_settings;
  for (const char* t : cmd::kSettingsTable)
    all_settings += std::string(all_settings.empty() ? "" : " ") + t;
  const CLI::Validator settings_text(
      [all_settings](std::string& v) {
        return SettingsIndex(v) < 0 ? "\"" + v + "\" is not one of: " + all_settings
                                    : std::string();
      },
      "SETTINGS");
  std::vector<std::string> modes;
  for (const ModeName& m : kModeNames) modes.push_back(m.name);

  // The common options are accepted before or after the command's name.
  const auto add_common = [&](CLI::App* sub) {
    sub->add_option("--com", common.com, "COM number 1..16 (default: search as scan does)")
        ->check(CLI::Range(1, 16));
    sub->add_option("--device", common.device, "A serial device path instead of a COM number");
    sub->add_option("--settings", common.settings, "Line settings, one of the 14 texts")
        ->check(settings_text);
    sub->add_flag("--json", common.json, "Machine-readable output");
    sub->add_flag("--trace", common.trace, "Every exchange on standard error");
    sub->add_option("--pcap", common.pcap, "Write every exchange to FILE (pcapng, for Wireshark)");
    sub->add_option("--pcap-on-failure", common.pcap_on_failure,
                    "Keep the last 64 exchanges; write them to FILE (pcapng) if the run fails");
  };
  add_common(&app);
  std::function<int(Session&)> run;
  const auto command = [&](const char* name, const char* help) {
    CLI::App* sub = app.add_subcommand(name, help);
    add_common(sub);
    return sub;
  };

  command("ports", "List COM1..COM16: device, adapter, and who holds it")->callback([&] {
    run = [](Session& s) { return RunPorts(s); };
  });
  command("tune-latency", "Set USB adapters' latency timer to 1 ms (all, or --com's)")
      ->callback([&] { run = [](Session& s) { return RunTuneLatency(s); }; });
  CLI::App* scan =
      command("scan", "Find the reader and show its serial number, address, version and mode");
  scan->add_flag("--verbose", common.verbose, "Say what the search saw on each port");
  scan->callback([&] { run = [](Session& s) { return RunScan(s); }; });
  command("info", "Show the reader's serial number, address, version and mode")->callback([&] {
    run = [](Session& s) { return RunInfo(s); };
  });

  int reader_id = 0;
  command("set-id", "Set the reader's address")
      ->callback([&] { run = [&](Session& s) { return RunSetId(s, reader_id); }; })
      ->add_option("ID", reader_id, "Address 1..99")
      ->required()
      ->check(CLI::Range(1, 99));

  std::string mode;
  command("set-mode", "Set the output mode")
      ->callback([&] { run = [&](Session& s) { return RunSetMode(s, mode); }; })
      ->add_option("MODE", mode, "wiegand26|wiegand34|wiegand42|rs485-24|rs485-32|rs485-40")
      ->required()
      ->check(CLI::IsMember(modes));

  command("factory", "Restore the factory address, mode and line settings")->callback([&] {
    run = [](Session& s) { return RunFactory(s); };
  });

  std::string new_settings;
  command("set-line", "Change the line settings, then check where the reader answers")
      ->callback([&] { run = [&](Session& s) { return RunSetLine(s, new_settings); }; })
      ->add_option("SETTINGS", new_settings, "One of the 14 settings texts")
      ->required()
      ->check(settings_text);

  MonitorOptions monitor;
  CLI::App* mon = command("monitor", "Print card IDs and key texts as the reader reports them");
  mon->add_option("--count", monitor.count, "Stop after N reports")->check(CLI::PositiveNumber);
  mon->add_option("--for", monitor.seconds, "Stop after SECONDS")->check(CLI::PositiveNumber);
  mon->callback([&] { run = [&](Session& s) { return RunMonitor(s, monitor); }; });

  const auto finger_option = [](CLI::App* sub, int& finger) {
    sub->add_option("N", finger, "Finger number 1..1000")->required()->check(CLI::Range(1, 1000));
  };
  std::string action, finger_id, file;
  int finger = 0;
  CLI::App* fin = command("finger", "Add (enrol) or delete a fingerprint record");
  fin->add_option("ACTION", action, "add or delete")
      ->required()
      ->check(CLI::IsMember({"add", "delete"}));
  finger_option(fin, finger);
  fin->callback([&] { run = [&](Session& s) { return RunFinger(s, action, finger); }; });

  CLI::App* fid = command("finger-id", "Read or write a record's finger ID");
  fid->require_subcommand(1);
  CLI::App* fid_get = fid->add_subcommand("get", "Read the finger ID");
  add_common(fid_get);
  finger_option(fid_get, finger);
  fid_get->callback([&] { run = [&](Session& s) { return RunFingerIdGet(s, finger); }; });
  CLI::App* fid_set = fid->add_subcommand("set", "Write the finger ID");
  add_common(fid_set);
  finger_option(fid_set, finger);
  fid_set->add_option("ID", finger_id, "16 hex characters")->required();
  fid_set->callback(
      [&] { run = [&](Session& s) { return RunFingerIdSet(s, finger, finger_id); }; });

  CLI::App* tpl = command("template", "Read or write a fingerprint template");
  tpl->require_subcommand(1);
  CLI::App* tpl_get = tpl->add_subcommand("get", "Read the template's three blocks");
  add_common(tpl_get);
  finger_option(tpl_get, finger);
  tpl_get->add_option("-o,--output", file, "Write the blocks to FILE, one per line");
  tpl_get->callback([&] { run = [&](Session& s) { return RunTemplateGet(s, finger, file); }; });
  CLI::App* tpl_put = tpl->add_subcommand("put", "Write a template from a file of three blocks");
  add_common(tpl_put);
  finger_option(tpl_put, finger);
  tpl_put->add_option("FILE", file, "Three lines of 256 hex characters")->required();
  tpl_put->callback([&] { run = [&](Session& s) { return RunTemplatePut(s, finger, file); }; });

  BulkOptions bulk;
  const auto fingers_option = [&](CLI::App* sub) {
    sub->add_option("--fingers", bulk.fingers, "Finger numbers, e.g. 1-1000 or 1-10,20")
        ->each([&](const std::string&) { bulk.fingers_given = true; });
  };
  CLI::App* backup = command("backup", "Save finger IDs and templates to a file");
  backup->add_option("-o,--output", file, "The backup file")->required();
  fingers_option(backup);
  backup->add_flag("--skip-blank", bulk.skip_blank, "Leave out records whose blocks are all zeros");
  backup->callback([&] { run = [&](Session& s) { return RunBackup(s, file, bulk); }; });

  CLI::App* restore = command("restore", "Write a backup file's records to the reader");
  restore->add_option("FILE", file, "The backup file")->required();
  fingers_option(restore);
  restore->add_flag("--verify", bulk.verify, "Read each record back and compare");
  restore->callback([&] { run = [&](Session& s) { return RunRestore(s, file, bulk); }; });

  std::string from, to;
  CLI::App* clone = command("clone", "Copy one reader's records to another");
  clone->add_option("--from", from, "Source port, COM<a>")->required();
  clone->add_option("--to", to, "Destination port, COM<b>")->required();
  fingers_option(clone);
  clone->add_flag("--skip-blank", bulk.skip_blank, "Leave out records whose blocks are all zeros");
  clone->add_flag("--verify", bulk.verify, "Read each record back and compare");
  clone->callback([&] { run = [&](Session& s) { return RunClone(s, from, to, bulk); }; });

  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(int(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, env.out, env.err);
    return code == 0 ? kExitOk : kExitBadInput;
  }
  if (!common.device.empty() && common.com)
    return env.err << "tolvex: --com and --device exclude each other\n", kExitBadInput;
  Session session(env, common);
  if (int rc = session.Start()) return rc;
  return session.End(run(session));
}

}  // namespace tolvex::cli
