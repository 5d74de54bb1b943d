// ostrel-nfc: lists readers and works with the tags on them from the command
// line.
#include <CLI/CLI.hpp>
#include <iostream>

#include "cmd/nfc/commands.h"
#include "nfc/builtins.h"

int main(int argc, char** argv) {
  using namespace ostrel::cmd::nfc;
  ostrel::nfc::RegisterBuiltins();
  CLI::App app{"Reads and writes NFC tags through the system's readers."};
  app.require_subcommand(1);

  static constexpr AddCommand kCommands[] = {
      AddReadersCommand, AddDumpCommand,     AddWatchCommand,
      AddNdefCommand,    AddPasswordCommand, AddTransmitCommand,
  };
  Output io{std::cout, std::cerr};
  int exit_code = 0;
  for (AddCommand add : kCommands) add(app, io, exit_code);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help exits with 0; a wrong command line with 2.
    return app.exit(error) == 0 ? 0 : 2;
  }
  return exit_code;
}
