// ostrel-nfc transmit HEX: sends one raw command to the card that lies on a
// reader now (target mode) and prints the card's answer.
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "cmd/nfc/card.h"
#include "cmd/nfc/commands.h"

namespace ostrel::cmd::nfc {
namespace {

struct TransmitOptions {
  std::string reader;  // empty: the first ACS reader with a card
  std::string command;
};

int RunTransmit(const TransmitOptions& options, const Output& io) {
  auto command = ParseHex(options.command);
  if (!command) return PrintUsageError(io, command.error());
  if (command->empty()) {
    return PrintUsageError(io, Error("The command needs at least one byte"));
  }
  auto card = FindCard(options.reader);
  if (!card) return PrintError(io, card.error());
  Connection connection(*card->target);
  if (!connection.status()) return PrintError(io, connection.status().error());
  auto answer = card->target->Transmit(*command);
  if (!answer) {
    return PrintError(io, answer.error().Wrap("Transmit tag run error: {}"));
  }
  io.out << HexSpacedUpper(*answer) << '\n';
  io.out.flush();
  return 0;
}

}  // namespace

void AddTransmitCommand(CLI::App& app, const Output& io, int& exit_code) {
  auto options = std::make_shared<TransmitOptions>();
  CLI::App* command = app.add_subcommand(
      "transmit",
      "Send a raw command to the card and print its answer in hexadecimal");
  command
      ->add_option("HEX", options->command,
                   "The command bytes in hexadecimal, e.g. 60 (GET_VERSION)")
      ->required();
  command->add_option("--reader", options->reader, kReaderHelp);
  command->callback(
      [options, &io, &exit_code] { exit_code = RunTransmit(*options, io); });
}

}  // namespace ostrel::cmd::nfc
