/*
 * Prints the names of the readers that a PC/SC driver finds, one per line. The subcommand's
 * callback runs once the arguments are parsed, creates the driver by name, has it scan and leaves
 * the result in the caller's exit code.
 */
#include <memory>
#include <string>

#include "cmd/nfc/card.h"
#include "cmd/nfc/commands.h"
#include "nfc/core/adapter.h"
#include "nfc/core/driver.h"
#include "nfc/pcsc/pcsc_driver.h"

namespace ostrel::cmd::nfc {
namespace {

struct ReadersOptions {
  std::string driver = ostrel::nfc::kAcsPcscDriverName;
};

int RunReaders(const ReadersOptions& options, const Output& io) {
  auto driver = ostrel::nfc::NewDriver(options.driver);
  if (!driver) return PrintError(io, driver.error());
  // ScanAdapters is called through PcscDriver, so a driver of another kind, for which the cast
  // gives null, ends here with an error.
  auto pcsc = std::dynamic_pointer_cast<ostrel::nfc::PcscDriver>(*driver);
  if (!pcsc) {
    return PrintError(io, Error(fmt::format("Driver {} does not scan readers",
                                            options.driver)));
  }
  auto adapters = pcsc->ScanAdapters();
  if (!adapters) return PrintError(io, adapters.error());
  for (const auto& adapter : *adapters) io.out << adapter->Name() << '\n';
  io.out.flush();
  return 0;
}

}  // namespace

void AddReadersCommand(CLI::App& app, const Output& io, int& exit_code) {
  // Shared with the callback, which runs after this function has returned; io and exit_code are
  // held by reference and must outlive the parsing.
  auto options = std::make_shared<ReadersOptions>();
  CLI::App* command =
      app.add_subcommand("readers", "List the readers the driver accepts");
  command
      ->add_option("--driver", options->driver,
                   "The driver whose readers to list")
      ->check(CLI::IsMember({ostrel::nfc::kAcsPcscDriverName,
                             ostrel::nfc::kGenericPcscDriverName}))
      ->capture_default_str();
  command->callback(
      [options, &io, &exit_code] { exit_code = RunReaders(*options, io); });
}

}  // namespace ostrel::cmd::nfc
