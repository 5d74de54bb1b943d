// The subcommands of ostrel-nfc. Each lives in a file of its own and adds
// itself to the program with an Add...Command function.
#ifndef OSTREL_CMD_NFC_COMMANDS_H_
#define OSTREL_CMD_NFC_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <ostream>

namespace ostrel::cmd::nfc {

// Where subcommands write their results and their errors.
struct Output {
  std::ostream& out;
  std::ostream& err;
};

// Adds a subcommand to `app`. When the user chooses it, it runs after parsing
// and stores the program's exit status in `exit_code`. `io` and `exit_code`
// outlive the parse.
using AddCommand = void (*)(CLI::App& app, const Output& io, int& exit_code);

// ostrel-nfc readers [--driver NAME]: one line per reader the driver accepts.
void AddReadersCommand(CLI::App& app, const Output& io, int& exit_code);

// ostrel-nfc dump [--reader NAME]: identifies the card on the reader (the
// first ACS reader with a card by default) and prints its memory.
void AddDumpCommand(CLI::App& app, const Output& io, int& exit_code);

// ostrel-nfc watch [--driver NAME] [--mock]: the Logger's lines of every
// event until SIGINT or SIGTERM.
void AddWatchCommand(CLI::App& app, const Output& io, int& exit_code);

// ostrel-nfc ndef read|write FILE|format|lock --yes [--reader NAME]: the
// NDEF message of the card on the reader.
void AddNdefCommand(CLI::App& app, const Output& io, int& exit_code);

// ostrel-nfc password set HEX|remove|auth HEX [--reader NAME]: the password
// of the NTAG21x card on the reader.
void AddPasswordCommand(CLI::App& app, const Output& io, int& exit_code);

// ostrel-nfc transmit HEX [--reader NAME]: one raw command to the card on
// the reader; prints the answer.
void AddTransmitCommand(CLI::App& app, const Output& io, int& exit_code);

}  // namespace ostrel::cmd::nfc

#endif  // OSTREL_CMD_NFC_COMMANDS_H_
