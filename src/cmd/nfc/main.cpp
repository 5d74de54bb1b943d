// ostrel-nfc: lists readers and works with the tags on them from the command
// line. Exit status: 0 done, 1 failed, 2 a command line that cannot be acted
// on.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cmd/nfc/card.h"
#include "cmd/nfc/commands.h"
#include "desktop/build_values.h"
#include "lib/app_version.h"
#include "nfc/builtins.h"

namespace {

using ostrel::cmd::nfc::kUsageExit;

std::vector<CLI::App*> Subcommands(CLI::App& app) {
  return app.get_subcommands([](CLI::App*) { return true; });
}

// CLI11 answers a word that names no subcommand with "A subcommand is
// required", which hides the word. Walks the words down the subcommands
// and names the first that fits none, with the ones that would.
std::optional<std::string> UnknownSubcommand(CLI::App& app, int argc,
                                             char** argv) {
  CLI::App* level = &app;
  std::string path = app.get_name();
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const std::vector<CLI::App*> subcommands = Subcommands(*level);
    // A subcommand without subcommands parses the rest itself.
    if (subcommands.empty()) return std::nullopt;
    if (word.starts_with("-")) continue;
    CLI::App* next = nullptr;
    for (CLI::App* subcommand : subcommands) {
      if (subcommand->check_name(word)) next = subcommand;
    }
    if (next == nullptr) {
      std::string names;
      for (CLI::App* subcommand : subcommands) {
        names += (names.empty() ? "" : ", ") + subcommand->get_name();
      }
      return "Unknown subcommand of " + path + ": " + word +
             ". The subcommands are: " + names;
    }
    level = next;
    path += " " + next->get_name();
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel::cmd::nfc;
  ostrel::nfc::RegisterBuiltins();
  CLI::App app{"Reads and writes NFC tags through the system's readers.",
               "ostrel-nfc"};
  app.require_subcommand(1);
  app.set_version_flag("--version",
                       ostrel::lib::VersionLine(ostrel::desktop::ToAppVersion(
                           ostrel::desktop::GetBuildValues())),
                       "Print the name, version, commit and build time");

  static constexpr AddCommand kCommands[] = {
      AddReadersCommand, AddDumpCommand,     AddWatchCommand,
      AddNdefCommand,    AddPasswordCommand, AddTransmitCommand,
  };
  Output io{std::cout, std::cerr};
  int exit_code = 0;
  for (AddCommand add : kCommands) add(app, io, exit_code);

  if (auto unknown = UnknownSubcommand(app, argc, argv)) {
    std::cerr << *unknown << "\nRun with --help for more information.\n";
    return kUsageExit;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help exits with 0; a wrong command line with 2.
    return app.exit(error) == 0 ? 0 : kUsageExit;
  }
  return exit_code;
}
