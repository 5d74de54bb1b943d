// ostrel-nfc ndef read|write|format|lock: the NDEF message of the card that
// lies on a reader now.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cmd/nfc/card.h"
#include "cmd/nfc/commands.h"
#include "ndef/ndef.h"
#include "ndef/record.h"
#include "ndef/record_to_ndef_record.h"
#include "nfc/tags/ndef_tag.h"

namespace ostrel::cmd::nfc {
namespace {

namespace core = ostrel::nfc;

// More than any tag holds, even as verbose JSON.
constexpr size_t kMaxInputSize = 1 << 20;

struct NdefOptions {
  std::string reader;  // empty: the first ACS reader with a card
  std::string file;    // write: the message, "-" for standard input
  bool yes = false;    // lock: the user has confirmed
};

// The message as the system reports it: the read-only flag and each record
// classified into its payload kind.
void PrintNdef(const Output& io, const ndef::Message& message, bool read_only) {
  ndef::Ndef ndef;
  ndef.read_only = read_only;
  for (const auto& record : message.records) {
    ndef.message.push_back(ndef::RecordToNdefRecord(record));
  }
  io.out << ndef.ToResource().ToJson().dump(
                2, ' ', false, ndef::Json::error_handler_t::replace)
         << '\n';
  io.out.flush();
}

Result<std::string> ReadInput(const std::string& file) {
  std::string text;
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
        std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!in) return Fail("Could not open {}: {}", file, std::strerror(errno));
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), in.get())) > 0) {
      text.append(buffer, n);
      if (text.size() > kMaxInputSize) break;
    }
    if (std::ferror(in.get())) {
      return Fail("Could not read {}: {}", file, std::strerror(errno));
    }
  }
  if (text.size() > kMaxInputSize) {
    return Fail("The message file is larger than {} bytes", kMaxInputSize);
  }
  return text;
}

// A JSON array of record resources, as a write step carries its message; an
// NDEF resource object ({"read_only", "message"}) as `ndef read` prints it is
// taken too. Each record is decoded, validated and converted like a step's.
Result<ndef::Ndef> ParseMessage(std::string_view text) {
  ndef::Json json;
  try {
    json = ndef::Json::parse(text);
  } catch (const ndef::Json::exception& e) {
    return Fail("{}", e.what());
  }
  if (json.is_object() && json.contains("message")) {
    json = json["message"].is_null() ? ndef::Json::array() : json["message"];
  }
  if (!json.is_array()) {
    return Fail(
        "The message should be a JSON array of NDEF records, e.g. "
        "[{{\"type\":\"url\",\"data\":{{\"url\":\"https://example.com\"}}}}]");
  }
  ndef::Ndef ndef;
  for (const auto& element : json) {
    auto resource = ndef::NdefRecordResource::FromJson(element);
    if (!resource) return Fail(resource.error());
    auto record = resource->ToNdefRecord();
    if (!record) return Fail(record.error());
    ndef.message.push_back(std::move(*record));
  }
  return ndef;
}

// The NDEF object over the card: nothing is read until it is asked to.
std::shared_ptr<core::NdefTagImpl> NdefTagOf(const Card& card) {
  return std::make_shared<core::NdefTagImpl>(card.target);
}

int RunRead(const NdefOptions& options, const Output& io) {
  auto card = FindCard(options.reader);
  if (!card) return PrintError(io, card.error());
  // Connects, detects, reads and disconnects.
  auto tag = core::NewNdefTag(card->target);
  if (!tag) return PrintError(io, tag.error());
  PrintNdef(io, (*tag)->GetCachedNdefMessage(), (*tag)->IsReadOnly());
  return 0;
}

// Connects to the card on the reader and runs `operation` on its NDEF
// object, in that one connection.
int RunOnNdefTag(const NdefOptions& options, const Output& io,
                 const std::function<Status(core::NdefTagImpl&)>& operation) {
  auto card = FindCard(options.reader);
  if (!card) return PrintError(io, card.error());
  auto tag = NdefTagOf(*card);
  Connection connection(*tag);
  if (!connection.status()) return PrintError(io, connection.status().error());
  if (Status status = operation(*tag); !status) {
    return PrintError(io, status.error());
  }
  return 0;
}

int RunWrite(const NdefOptions& options, const Output& io) {
  // Everything is checked before the card is touched.
  auto text = ReadInput(options.file);
  if (!text) return PrintError(io, text.error());
  auto ndef = ParseMessage(*text);
  if (!ndef) return PrintError(io, ndef.error());
  const ndef::Message message = ndef->ToMessage();
  if (auto encoded = ndef::EncodeMessage(message); !encoded) {
    return PrintError(
        io, encoded.error().Wrap("NDEF message marshal to bytes error. {}"));
  }
  // The write detects the NDEF TLV again itself: nothing is read before it.
  return RunOnNdefTag(options, io, [&](core::NdefTagImpl& tag) -> Status {
    if (Status written = tag.WriteNdefMessage(message); !written) {
      return written;
    }
    PrintNdef(io, tag.GetCachedNdefMessage(), tag.IsReadOnly());
    return Ok();
  });
}

// Runs `operation` on the card's NDEF object and prints `done` when it
// succeeds.
int RunAndReport(const NdefOptions& options, const Output& io,
                 Status (core::NdefTag::*operation)(), const char* done) {
  return RunOnNdefTag(options, io, [&](core::NdefTagImpl& tag) -> Status {
    if (Status status = (tag.*operation)(); !status) return status;
    io.out << done << '\n';
    io.out.flush();
    return Ok();
  });
}

int RunFormat(const NdefOptions& options, const Output& io) {
  return RunAndReport(options, io, &core::NdefTag::Format,
                      "The NDEF area now holds an empty message");
}

int RunLock(const NdefOptions& options, const Output& io) {
  if (!options.yes) {
    return PrintUsageError(
        io, Error("Locking is permanent: the tag can never be written again, "
                  "not even formatted. Run it again with --yes to lock the "
                  "tag"));
  }
  return RunAndReport(options, io, &core::NdefTag::Protect,
                      "The tag is now read-only for good");
}

CLI::App* AddCardCommand(CLI::App& parent, const std::string& name,
                         const std::string& description, NdefOptions& options) {
  CLI::App* command = parent.add_subcommand(name, description);
  command->add_option("--reader", options.reader, kReaderHelp);
  return command;
}

}  // namespace

void AddNdefCommand(CLI::App& app, const Output& io, int& exit_code) {
  auto options = std::make_shared<NdefOptions>();
  CLI::App* ndef = app.add_subcommand(
      "ndef", "Read, write, format or lock the NDEF message of the card");
  ndef->require_subcommand(1);

  AddCardCommand(*ndef, "read", "Print the card's NDEF message as JSON",
                 *options)
      ->callback(
          [options, &io, &exit_code] { exit_code = RunRead(*options, io); });

  CLI::App* write = AddCardCommand(
      *ndef, "write",
      "Write a message given as a JSON array of NDEF records, and print it",
      *options);
  write
      ->add_option("FILE", options->file,
                   "The JSON file, or - for the standard input")
      ->required();
  write->callback(
      [options, &io, &exit_code] { exit_code = RunWrite(*options, io); });

  AddCardCommand(*ndef, "format",
                 "Empty the NDEF message (an empty NDEF TLV and a terminator)",
                 *options)
      ->callback(
          [options, &io, &exit_code] { exit_code = RunFormat(*options, io); });

  CLI::App* lock = AddCardCommand(
      *ndef, "lock", "Make the card read-only for good (needs --yes)",
      *options);
  lock->add_flag("--yes", options->yes,
                 "Confirm that the card is to be locked permanently");
  lock->callback(
      [options, &io, &exit_code] { exit_code = RunLock(*options, io); });
}

}  // namespace ostrel::cmd::nfc
