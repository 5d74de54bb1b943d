// The card that lies on a reader now, for the subcommands that work on one
// card: one scan of the ACS readers, no watch loop.
#ifndef OSTREL_CMD_NFC_CARD_H_
#define OSTREL_CMD_NFC_CARD_H_

#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "cmd/nfc/commands.h"
#include "nfc/core/adapter.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"
#include "nfc/pcsc/pcsc_driver.h"

namespace ostrel::cmd::nfc {

// A card found on a reader. The driver is kept because adapters, and the
// targets through them, reference it: keep the Card while the target is used.
struct Card {
  std::shared_ptr<ostrel::nfc::PcscDriver> driver;
  std::shared_ptr<ostrel::nfc::NfcAdapter> adapter;
  std::shared_ptr<ostrel::nfc::NfcTarget> target;
};

// The card on the named ACS reader, or, when `reader` is empty, on the first
// ACS reader that holds one. The name may be cut short: the start of a name
// will do ("ACS ACR122U PICC Interface" for "ACS ACR122U PICC Interface 00
// 00") when one of the readers whose names begin with it holds a card. A
// name that matches no reader fails with the list of the readers, one that
// fits several readers with cards with the list of those.
Result<Card> FindCard(const std::string& reader);

// The card's technologies as the product discoverer finds them, and the tag
// that carries them. A card the system does not support keeps its
// "Product" technology; the discoverer's error is in `status`. The card must
// be connected (Connection below), and stays connected.
struct DiscoveredTag {
  Status status;
  std::unique_ptr<ostrel::nfc::TagImpl> tag;
};
DiscoveredTag DiscoverProduct(const Card& card);

// Connects a target for the life of the object and disconnects it at the
// end.
class Connection {
 public:
  explicit Connection(ostrel::nfc::NfcTarget& target)
      : target_(target), status_(target.Connect()) {}
  ~Connection() {
    if (status_) target_.Disconnect();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  const Status& status() const { return status_; }

 private:
  ostrel::nfc::NfcTarget& target_;
  Status status_;
};

// The help text of --reader.
inline constexpr char kReaderHelp[] =
    "The reader, or the start of its name (default: the first ACS reader "
    "with a card)";

// Exit statuses: a command line that cannot be acted on, and a failure.
inline constexpr int kUsageExit = 2;
inline constexpr int kFailureExit = 1;

// Writes the error's message on a line of its own and gives exit status 1.
// When the smart-card service is not running it adds how to start it.
int PrintError(const Output& io, const Error& error);

// Writes the error's message on a line of its own and gives exit status 2.
int PrintUsageError(const Output& io, const Error& error);

}  // namespace ostrel::cmd::nfc

#endif  // OSTREL_CMD_NFC_CARD_H_
