// The command line: one subcommand per task, the common options on all.
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "cli/commands.h"
#include "cli/fleet/fleet_commands.h"
#include "cli/reader_modes.h"
#include "cli/session.h"
#include "link/commands.h"

namespace tolvex::cli {
namespace {

// Edit distance, for "did you mean".
size_t Distance(const std::string& a, const std::string& b) {
  // Levenshtein distance kept in one row. row[j] is the cost of a's first i characters against b's
  // first j, and diagonal holds the previous row's row[j-1]. "lst" against "list" gives 1, one
  // insertion.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      // The three choices are deletion, insertion and substitution; a substitution costs nothing
      // when the characters match.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The options that take a value, so that the value is not taken for a
// command's name.
bool TakesValue(const std::string& arg) {
  // Each of these names makes UnknownCommand skip the argument that follows it.
  return arg == "--com" || arg == "--device" || arg == "--settings" || arg == "--recipient" ||
         arg == "--recipients-file" || arg == "--identity";
}

struct UnknownWord {
  std::string word;              // "" when every command word is known
  std::string path;              // the commands before it: "" or "vault "
  const CLI::App* in = nullptr;  // where it was looked for
};

// The first word that should name a command or a command's subcommand
// (vault lst) and names none.
UnknownWord UnknownCommand(const std::vector<std::string>& args, const CLI::App& app) {
  // The arguments are walked the way the command tree nests. Each known word descends into its
  // subcommand, and options are skipped. The first word not found among the current level's
  // subcommands is the unknown one.
  const CLI::App* in = &app;
  std::string path;
  // This accepts every subcommand, so the search sees all of them.
  const auto all = [](const CLI::App*) { return true; };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] == '-') {
      // The value after such an option is skipped too: in "--com 3 scna", 3 is not taken for a
      // command.
      if (TakesValue(a)) ++i;
      continue;
    }
    const CLI::App* found = nullptr;
    for (const CLI::App* sub : in->get_subcommands(all))
      if (sub->get_name() == a) found = sub;
    if (!found) return {a, path, in};
    // A command without subcommands takes positional arguments, so the words after it are not
    // judged as command names.
    if (found->get_subcommands(all).empty()) return {};
    path += a + " ";
    in = found;
  }
  // No unknown word was found, so the caller reports the parse error as CLI11 worded it.
  return {};
}

std::string Nearest(const std::string& word, const CLI::App& app) {
  std::string best;
  // Only a distance below 3 is suggested. Only a strictly smaller distance replaces the best, so
  // on a tie the first subcommand listed wins.
  size_t best_distance = 3;  // further than this is no suggestion
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    const std::string& name = sub->get_name();
    size_t d = Distance(word, name);
    // A typed prefix counts as distance 1. "ba" is 4 edits from "backup" but is still suggested.
    if (name.rfind(word, 0) == 0) d = std::min<size_t>(d, 1);  // a prefix of it
    if (d < best_distance) best_distance = d, best = name;
  }
  return best;
}

// "help" and "help COMMAND [SUBCOMMAND]" as "--help" after the command.
std::vector<std::string> HelpAsOption(std::vector<std::string> args) {
  // Only "help" as the first argument is rewritten: "tolvex help vault list" becomes "tolvex vault
  // list --help".
  if (args.size() >= 2 && args[1] == "help") {
    args.erase(args.begin() + 1);
    args.push_back("--help");
  }
  return args;
}

// A number of at least `least`, worded for people (CLI11's own ranges print
// the largest double).
CLI::Validator AtLeast(double least, const std::string& shown) {
  return CLI::Validator(
      [least, shown](std::string& v) {
        char* end = nullptr;
        // strtod must consume the whole text. An end at the start means there is no number, and
        // anything left over, as in "5s", is refused.
        const double value = std::strtod(v.c_str(), &end);
        if (end == v.c_str() || *end != '\0') return "\"" + v + "\" is not a number";
        // To CLI11 an empty string means valid. For example --for 0.0005 fails with "must be at
        // least 0.001 (1 ms)".
        return value >= least ? std::string() : "must be at least " + shown;
      },
      ">=" + shown);
}

}  // namespace

int RunCli(const std::vector<std::string>& given_args, CliEnv& env) {
  const std::vector<std::string> args = HelpAsOption(given_args);
  CLI::App app{"tolvex: the fingerprint and card reader from the command line"};
  // "/dir/file" is a path, not a Windows-style "/option", on every system;
  // set before the commands are added, so that they inherit it.
  app.allow_windows_style_options(false);
  // Exactly one command must be given. With none, parsing fails and the run ends in a usage error.
  app.require_subcommand(1);
  app.footer(
      "tolvex help COMMAND shows a command's options.\n\n"
      "Exit status: 0 success; 1 the reader failed or did not answer; 2 usage error, bad\n"
      "input or a file (or standard output) that could not be read or written; 3 the port\n"
      "does not exist, may not be opened or is held by another program; 130 a run stopped\n"
      "by a signal before its end.\n\n"
      "A backup replaces FILE only when every finger was read; otherwise what was read\n"
      "is kept in FILE.partial and FILE stays as it was.\n\n"
      "Environment: TOLVEX_COM and TOLVEX_SETTINGS stand in for --com and --settings;\n"
      "TOLVEX_IDENTITY for --identity; TOLVEX_PORTS names the folder of the COM<N> links.");
  app.set_help_all_flag("--help-all", "Show the help of every command");
  // TOLVEX_VERSION is the project's version, set by the build.
  app.set_version_flag("--version", std::string("tolvex ") + TOLVEX_VERSION,
                       "Show the version and exit");

  CommonOptions common;
  std::string all_settings;
  // Builds the space-separated list of every settings text, used in the messages for both an
  // unknown --settings and an unknown TOLVEX_SETTINGS.
  for (const char* t : cmd::kSettingsTable)
    all_settings += std::string(all_settings.empty() ? "" : " ") + t;
  const CLI::Validator settings_text(
      [all_settings](std::string& v) {
        // A SettingsIndex below zero means the text is not in the table; the empty string accepts
        // it.
        return SettingsIndex(v) < 0 ? "\"" + v + "\" is not one of: " + all_settings
                                    : std::string();
      },
      "SETTINGS");
  std::vector<std::string> modes;
  for (const ModeName& m : kModeNames) modes.push_back(m.name);

  // The common options are accepted before or after the command's name.
  const auto add_common = [&](CLI::App* sub) {
    sub->add_option("--com", common.com,
                    "COM number 1..16 (default: $TOLVEX_COM, else search as scan does)")
        ->check(CLI::Range(1, 16));
    sub->add_option("--device", common.device,
                    "A serial device path, or a device server: rfc2217://HOST:PORT or "
                    "tcp://HOST:PORT");
    sub->add_option("--settings", common.settings,
                    "Line settings, one of the 14 texts (default: $TOLVEX_SETTINGS, else search)")
        ->check(settings_text);
    sub->add_flag("--json", common.json, "Machine-readable output");
    sub->add_flag("--trace", common.trace, "Every exchange on standard error");
    sub->add_option("--pcap", common.pcap, "Write every exchange to FILE (pcapng, for Wireshark)");
    sub->add_option("--pcap-on-failure", common.pcap_on_failure,
                    "Keep the last 64 exchanges; write them to FILE (pcapng) if the run fails");
    sub->add_flag("--trace-templates", common.trace_templates,
                  "Show template blocks and finger IDs in traces (hidden as * otherwise)");
  };
  // The common options are added to the app itself as well as to each command, so the shared
  // CommonOptions fields fill from either position.
  add_common(&app);
  // Writers of files that hold templates: encrypted in the age format.
  const auto seal_options = [&](CLI::App* sub) {
    sub->add_option("--recipient", common.age.recipients,
                    "Encrypt to this age public key (age1...); repeatable");
    sub->add_option("--recipients-file", common.age.recipients_file,
                    "Encrypt to the age public keys in FILE, one a line (# comments)");
    sub->add_flag("--passphrase", common.age.passphrase,
                  "Encrypt with a passphrase, asked twice on the terminal");
    sub->add_flag("-a,--armor", common.age.armor, "Encrypt to ASCII-armoured text");
  };
  // Readers: an age file is recognised by its header.
  const auto open_options = [&](CLI::App* sub) {
    sub->add_option("--identity", common.age.identity,
                    "Open an encrypted file with the age identity in FILE (default: "
                    "$TOLVEX_IDENTITY; a passphrase file asks on the terminal)");
  };
  // A sealed vault: its recipients, and the identity that opens its records.
  const auto vault_recipient_options = [&](CLI::App* sub) {
    sub->add_option("--recipient", common.age.recipients,
                    "Seal the vault's records to this age public key (age1...); repeatable");
    sub->add_option("--recipients-file", common.age.recipients_file,
                    "Seal to the age public keys in FILE, one a line (# comments)");
  };
  const auto vault_identity_option = [&](CLI::App* sub) {
    sub->add_option("--identity", common.age.identity,
                    "Open a sealed vault's records with the age identity in FILE (default: "
                    "$TOLVEX_IDENTITY)");
  };
  // The callback of whichever command was parsed sets this. Each callback only stores the work,
  // which runs later inside the Session.
  std::function<int(Session&)> run;
  const auto command = [&](const char* name, const char* help) {
    CLI::App* sub = app.add_subcommand(name, help);
    add_common(sub);
    // Every single-reader command gets the common options through this helper; fleet and its
    // commands are added without it.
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

  // Locals such as reader_id, mode and file are captured by reference by the run lambdas. They
  // stay alive because run is called before RunCli returns.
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
  double seconds = 0;
  CLI::App* mon = command("monitor", "Print card IDs and key texts as the reader reports them");
  mon->add_option("--count", monitor.count, "Stop after N reports")->check(AtLeast(1, "1"));
  // The option is kept so the callback can tell whether --for was given, which seconds alone
  // cannot show.
  CLI::Option* for_option = mon->add_option("--for", seconds, "Stop after SECONDS (at least 0.001)")
                                ->check(AtLeast(0.001, "0.001 (1 ms)"));
  mon->add_flag("--keep-going", monitor.keep_going,
                "Count a failed poll and go on polling, instead of stopping");
  mon->callback([&] {
    // Seconds become milliseconds rounded to the nearest: --for 0.0015 gives 1.5 + 0.5, which is 2
    // ms. limit_ms is left untouched when --for is absent.
    if (for_option->count()) monitor.limit_ms = uint64_t(seconds * 1000.0 + 0.5);
    run = [&](Session& s) { return RunMonitor(s, monitor); };
  });

  const auto finger_option = [](CLI::App* sub, int& finger) {
    sub->add_option("N", finger, "Finger number 1..1000")->required()->check(CLI::Range(1, 1000));
  };
  // One set of variables serves several commands. Only one command is parsed per run, so they
  // never hold two commands' values.
  std::string action, finger_id, file;
  int finger = 0;
  CLI::App* fin = command("finger", "Add (enrol) or delete a fingerprint record");
  fin->add_option("ACTION", action, "add or delete")
      ->required()
      ->check(CLI::IsMember({"add", "delete"}));
  finger_option(fin, finger);
  fin->callback([&] { run = [&](Session& s) { return RunFinger(s, action, finger); }; });

  CLI::App* fid = command("finger-id", "Read or write a record's finger ID");
  // finger-id has no callback of its own. Requiring a subcommand makes get or set the one that
  // sets run.
  fid->require_subcommand(1);
  CLI::App* fid_get = fid->add_subcommand("get", "Read the finger ID");
  // Nested subcommands get the common options again, so those options can follow the subcommand's
  // name too.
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
  tpl_get->add_option("-o,--output", file,
                      "Write the blocks to FILE, one per line (- for standard output)");
  seal_options(tpl_get);
  tpl_get->callback([&] { run = [&](Session& s) { return RunTemplateGet(s, finger, file); }; });
  CLI::App* tpl_put = tpl->add_subcommand("put", "Write a template from a file of three blocks");
  add_common(tpl_put);
  finger_option(tpl_put, finger);
  tpl_put->add_option("FILE", file, "Three lines of 256 hex characters, or that file encrypted")
      ->required();
  open_options(tpl_put);
  tpl_put->callback([&] { run = [&](Session& s) { return RunTemplatePut(s, finger, file); }; });

  BulkOptions bulk;
  const auto fingers_option = [&](CLI::App* sub) {
    sub->add_option("--fingers", bulk.fingers, "Finger numbers, e.g. 1-1000 or 1-10,20")
        ->each([&](const std::string&) { bulk.fingers_given = true; });
  };
  CLI::App* backup = command("backup", "Save finger IDs and templates to a file");
  backup->add_option("-o,--output", file, "The backup file; - for standard output")->required();
  fingers_option(backup);
  seal_options(backup);
  backup->add_flag("--skip-blank", bulk.skip_blank, "Leave out records whose blocks are all zeros");
  backup->callback([&] { run = [&](Session& s) { return RunBackup(s, file, bulk); }; });

  CLI::App* restore = command("restore", "Write a backup file's records to the reader");
  restore->add_option("FILE", file, "The backup file; - for standard input")->required();
  fingers_option(restore);
  open_options(restore);
  restore->add_flag("--verify", bulk.verify, "Read each record back and compare");
  restore->add_flag("--write-blank", bulk.write_blank,
                    "Write blank records also into a reader other than the file's");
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
  // Every fleet and vault callback sets this. The checks after parsing use it to refuse
  // single-reader options and to skip the environment's port settings.
  bool fleet = false;
  // The fleet's readers come from the inventory: the single commands'
  // port options are parsed only to be refused with that reason, and kept
  // out of the help.
  const auto fleet_options = [&](CLI::App* sub) {
    // These options sit in an empty group, which hides them from help. --com and the rest still
    // parse, and the check after parsing refuses them with the inventory reason rather than as
    // unknown options.
    sub->add_flag("--json", common.json, "Machine-readable output");
    sub->add_option("--com", common.com)->group("");
    sub->add_option("--device", common.device)->group("");
    sub->add_option("--settings", common.settings)->group("");
    sub->add_flag("--trace", common.trace)->group("");
    sub->add_option("--pcap", common.pcap)->group("");
    sub->add_option("--pcap-on-failure", common.pcap_on_failure)->group("");
    sub->footer(
        "Exit status: 0 every reader done; 1 some reader failed (not found, its port would\n"
        "not open, it stopped answering, a finger failed or differs), or the vault failed\n"
        "partway; 2 the inventory, the options or the vault were refused, or push refused a\n"
        "target: nothing was written; 130 stopped by a signal before its end.");
  };
  CLI::App* fleet_cmd =
      app.add_subcommand("fleet", "Many readers at once, named by an inventory file");
  fleet_options(fleet_cmd);
  fleet_cmd->require_subcommand(1);
  const auto fleet_sub = [&](const char* name, const char* help, bool needs_vault) {
    CLI::App* sub = fleet_cmd->add_subcommand(name, help);
    fleet_options(sub);
    // Every fleet command needs an inventory. The vault and station options are added only where
    // needs_vault is true: backup, push and verify.
    sub->add_option("-i,--inventory", fleet_opts.inventory, "The inventory (TOML)")->required();
    if (needs_vault) {
      sub->add_option("--vault", fleet_opts.vault,
                      "The vault: an SQLite file, or postgresql://USER@HOST:PORT/DB")
          ->required();
      sub->add_option("--station", fleet_opts.station,
                      "This station's name, kept with its runs (default: the machine's name)");
    }
    sub->add_option("--jobs", fleet_opts.jobs, "Readers worked on at once (default 32)")
        ->check(CLI::Range(1, 1024));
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
                     "Leave out blank fingers that were blank before too (a deletion is kept)");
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
  f_push->add_flag("--mirror", fleet_opts.mirror,
                   "Delete on the targets each finger deleted at the source");
  vault_identity_option(f_push);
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
  CLI::App* vault_cmd =
      command("vault", "The vault of records: list, export, import, copy, and sealing it");
  vault_cmd->require_subcommand(1);
  const auto vault_sub = [&](const char* name, const char* help) {
    CLI::App* sub = vault_cmd->add_subcommand(name, help);
    add_common(sub);
    // copy names its two vaults with --from and --to, so it gets no --vault.
    if (std::string(name) != "copy") {
      sub->add_option("--vault", vault_opts.vault,
                      "The vault: an SQLite file, or postgresql://USER@HOST:PORT/DB")
          ->required();
    }
    sub->add_option("--station", vault_opts.station,
                    "This station's name, kept with its runs (default: the machine's name)");
    return sub;
  };
  // Vault commands are made with command(), so they carry the common port options. Marking them
  // fleet gets those options refused after parsing.
  vault_sub("list", "Readers, their records and pushes")->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunVaultList(s, vault_opts); };
  });
  CLI::App* v_export = vault_sub("export", "A reader's records as a backup file");
  v_export->add_option("--reader", vault_opts.reader, "Inventory name or serial number")
      ->required();
  v_export->add_option("-o,--output", vault_opts.output, "The backup file")->required();
  v_export->add_flag("--with-blank", vault_opts.with_blank,
                     "Blank records too (restored elsewhere, they wipe those fingers)");
  seal_options(v_export);
  vault_identity_option(v_export);
  v_export->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunVaultExport(s, vault_opts); };
  });
  CLI::App* v_import = vault_sub("import", "A backup file's records into the vault");
  v_import->add_option("FILE", vault_opts.file, "The backup file")->required();
  open_options(v_import);
  v_import->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunVaultImport(s, vault_opts); };
  });
  CLI::App* v_copy = vault_sub("copy", "A whole vault into an empty one, either engine either way");
  v_copy->add_option("--from", vault_opts.from, "The vault copied")->required();
  v_copy->add_option("--to", vault_opts.to, "The vault made (or empty) to hold the copy")
      ->required();
  v_copy->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunVaultCopy(s, vault_opts); };
  });
  // A sealed vault: finger IDs and templates only encrypted to recipients.
  CLI::App* v_init = vault_sub("init", "Make a new vault, sealed to age recipients");
  vault_recipient_options(v_init);
  v_init->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunVaultInit(s, vault_opts); };
  });
  CLI::App* v_encrypt =
      vault_sub("encrypt", "Seal an existing vault's records to age recipients, in one go");
  vault_recipient_options(v_encrypt);
  v_encrypt->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunVaultEncrypt(s, vault_opts); };
  });
  vault_sub("recipients", "The age recipients a vault is sealed to")->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunVaultRecipients(s, vault_opts); };
  });
  CLI::App* v_rekey =
      vault_sub("rekey", "Seal a sealed vault's records to a new set of recipients, in one go");
  vault_recipient_options(v_rekey);
  vault_identity_option(v_rekey);
  v_rekey->callback([&] {
    fleet = true;
    run = [&](Session& s) { return RunVaultRekey(s, vault_opts); };
  });
  // Under --json every outcome is JSON, a usage error included.
  const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
  const auto usage_error = [&](const std::string& message) {
    // A JSON error goes to standard output, with port null and the exit code included. A plain
    // error goes to standard error.
    if (json)
      env.out << JsonLine(Json{{"port", nullptr},
                               {"error", message},
                               {"ok", false},
                               {"exit", int(kExitBadInput)}})
              << '\n';
    else
      env.err << "tolvex: " << message << "\nRun tolvex --help for more information.\n";
    env.out.flush();
    return kExitBadInput;
  };

  std::vector<const char*> argv;
  // The pointers refer into args, which stays unchanged until parse returns.
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(int(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // An exit code of 0 marks --help, --help-all or --version. CLI11 prints them, and the run ends
    // with success.
    if (e.get_exit_code() == 0) return app.exit(e, env.out, env.err), kExitOk;  // --help, --version
    // A parse error caused by a mistyped command name is reworded with the command path and, when
    // one is close, a suggestion. For example, "vault lst" suggests "vault list".
    if (const UnknownWord u = UnknownCommand(args, app); !u.word.empty()) {
      const std::string near = Nearest(u.word, *u.in);
      return usage_error("unknown command \"" + u.path + u.word + "\"" +
                         (near.empty() ? "" : "; did you mean \"" + u.path + near + "\"?"));
    }
    return usage_error(e.what());
  }
  // This is checked after parsing because either option may come before or after the command name.
  if (!common.device.empty() && common.com)
    return usage_error("--com and --device exclude each other");
  // Fleet and vault commands still parse these options, and they are refused here; --json stays
  // allowed.
  if (fleet && (common.com || !common.device.empty() || !common.settings.empty() || common.trace ||
                !common.pcap.empty() || !common.pcap_on_failure.empty()))
    return usage_error(
        "fleet and vault take their readers from the inventory, not --com, --device, "
        "--settings, --trace, --pcap or --pcap-on-failure");
  // TOLVEX_COM and TOLVEX_SETTINGS stand in for options not given; the fleet
  // takes its readers from the inventory only.
  if (const char* v = std::getenv("TOLVEX_SETTINGS");
      v && *v && common.settings.empty() && !fleet) {
    // The environment fills the settings only when --settings was not given. It is checked against
    // the same table as the option.
    if (SettingsIndex(v) < 0)
      return usage_error("TOLVEX_SETTINGS=" + std::string(v) + " is not one of: " + all_settings);
    common.settings = v;
  }
  if (const char* v = std::getenv("TOLVEX_COM");
      v && *v && !common.com && common.device.empty() && !fleet) {
    std::string text = v;
    // "3", "COM3" and "com3" are all accepted. Requiring a size above 3 keeps "COM" itself from
    // being stripped; strtol then stops at its first character and it is refused.
    if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0))
      text = text.substr(3);
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // strtol must consume the whole text, and the number must be 1..16, so "COM17" is refused.
    if (text.empty() || *end != '\0' || n < 1 || n > 16)
      return usage_error("TOLVEX_COM=" + std::string(v) + " is not a COM number 1..16");
    common.com = int(n);
    // Records that the port came from the environment rather than from --com.
    common.com_from_environment = true;
  }
  // TOLVEX_IDENTITY also applies to fleet and vault commands, unlike the port variables.
  if (const char* v = std::getenv("TOLVEX_IDENTITY"); v && *v && common.age.identity.empty())
    common.age.identity = v;
  // Session gets the environment and the merged options. The chosen command's run is called only
  // after Start succeeds.
  Session session(env, common);
  // A nonzero result from Start ends the run with that code before the command runs. Otherwise End
  // receives the command's exit code.
  if (int rc = session.Start()) return rc;
  return session.End(run(session));
}

}  // namespace tolvex::cli
