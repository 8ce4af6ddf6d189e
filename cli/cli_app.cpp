// The command line: one subcommand per task, the common options on all.
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <functional>

#include "cli/commands.h"
#include "cli/fleet/fleet_commands.h"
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
  command("scan", "Find the reader and show its serial number, address, version and mode")
      ->callback([&] { run = [](Session& s) { return RunScan(s); }; });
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

  // Many readers at once, named by an inventory, and the vault.
  FleetOptions fleet_opts;
  bool fleet = false;
  CLI::App* fleet_cmd = command("fleet", "Many readers at once, named by an inventory file");
  fleet_cmd->require_subcommand(1);
  const auto fleet_sub = [&](const char* name, const char* help, bool needs_vault) {
    CLI::App* sub = fleet_cmd->add_subcommand(name, help);
    add_common(sub);
    sub->add_option("-i,--inventory", fleet_opts.inventory, "The inventory (TOML)")->required();
    if (needs_vault) sub->add_option("--vault", fleet_opts.vault, "The vault (SQLite)")->required();
    return sub;
  };
  const auto fleet_fingers = [&](CLI::App* sub) {
    sub->add_option("--fingers", fleet_opts.fingers, "Finger numbers, e.g. 1-1000 or 1-10,20");
  };
  CLI::App* f_scan = fleet_sub("scan", "Every reader's identity, side by side", false);
  f_scan->add_option("--only", fleet_opts.only, "Only these readers, NAME[,NAME...]");
  f_scan->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunFleetScan(s, fleet_opts); };
  });
  CLI::App* f_backup = fleet_sub("backup", "Every reader's records into the vault", true);
  fleet_fingers(f_backup);
  f_backup->add_flag("--skip-blank", fleet_opts.skip_blank,
                     "Leave out records whose blocks are all zeros");
  f_backup->add_option("--only", fleet_opts.only, "Only these readers, NAME[,NAME...]");
  f_backup->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunFleetBackup(s, fleet_opts); };
  });
  CLI::App* f_push = fleet_sub("push", "One reader's records from the vault into others", true);
  f_push->add_option("--from", fleet_opts.from, "The source: inventory name or serial number")
      ->required();
  f_push->add_option("--to", fleet_opts.to, "Targets: NAME[,NAME...] or all")->required();
  fleet_fingers(f_push);
  f_push->add_flag("--verify", fleet_opts.verify, "Read each record back and compare its hash");
  f_push->add_flag("--force", fleet_opts.force, "Write also where the firmware versions differ");
  f_push->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunFleetPush(s, fleet_opts); };
  });
  CLI::App* f_verify =
      fleet_sub("verify", "Read every reader and report the records that differ", true);
  f_verify->add_option("--from", fleet_opts.from,
                       "Compare with this reader's records (default: each reader's own)");
  fleet_fingers(f_verify);
  f_verify->add_option("--only", fleet_opts.only, "Only these readers, NAME[,NAME...]");
  f_verify->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunFleetVerify(s, fleet_opts); };
  });

  VaultOptions vault_opts;
  CLI::App* vault_cmd = command("vault", "The vault of records: list, export, import");
  vault_cmd->require_subcommand(1);
  const auto vault_sub = [&](const char* name, const char* help) {
    CLI::App* sub = vault_cmd->add_subcommand(name, help);
    add_common(sub);
    sub->add_option("--vault", vault_opts.vault, "The vault (SQLite)")->required();
    return sub;
  };
  vault_sub("list", "Readers, their records and pushes")->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunVaultList(s, vault_opts); };
  });
  CLI::App* v_export = vault_sub("export", "A reader's records as a backup file");
  v_export->add_option("--reader", vault_opts.reader, "Inventory name or serial number")
      ->required();
  v_export->add_option("-o,--output", vault_opts.output, "The backup file")->required();
  v_export->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunVaultExport(s, vault_opts); };
  });
  CLI::App* v_import = vault_sub("import", "A backup file's records into the vault");
  v_import->add_option("FILE", vault_opts.file, "The backup file")->required();
  v_import->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunVaultImport(s, vault_opts); };
  });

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
  if (fleet && (common.com || !common.device.empty() || !common.settings.empty() || common.trace))
    return env.err << "tolvex: fleet and vault take their readers from the inventory, not "
                      "--com, --device, --settings or --trace\n",
           kExitBadInput;
  Session session(env, common);
  return run(session);
}

}  // namespace tolvex::cli
