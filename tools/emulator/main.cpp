// ostrel-emulator: one contactless reader with one NXP Type 2 tag, played to
// pcscd through a vpcd slot.
//
// Standard input takes one command per line; each is acknowledged with one
// line on standard output:
//   present          tag into the field   -> "ok present"
//   remove           tag out of the field -> "ok remove" (after the link
//                                            closed)
//   remove-after N   tag out of the field once it has answered N more APDUs
//                                         -> "ok remove-after N"
//   save FILE        write the memory     -> "ok save FILE" / "error save ..."
//   present-for N    tag into the field, out once it has answered N APDUs
//                                         -> "ok present-for N"
//   fresh UID        a new blank tag of the same product with that UID, in
//                    place of the one out of the field -> "ok fresh UID"
//   quit (EOF)       end                  -> "ok quit"
// "ok ready" is printed once the emulator runs. Exit status: 0, 1 when the
// emulator cannot run, 2 for a wrong command line.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "emulator/reader_model.h"
#include "emulator/tag_signing.h"
#include "emulator/vpcd_card.h"
#include "nfc/emulator/tag_model.h"

namespace {

using ostrel::Bytes;
using ostrel::emulator::ReaderKind;
using ostrel::emulator::TagModel;
using ostrel::emulator::TagProduct;

int DefaultPort(ReaderKind kind) {
  switch (kind) {
    case ReaderKind::kAcr122u:
      return 35963;
    case ReaderKind::kAcr1252u:
      return 35965;
    case ReaderKind::kAcr1255u:
      return 35967;
  }
  return 35963;
}

void Reply(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

constexpr int kFailureExit = 1;
constexpr int kUsageExit = 2;

ostrel::Result<Bytes> ReadFile(const std::string& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return ostrel::Fail("{}",
                        errno != 0 ? std::strerror(errno) : "cannot be opened");
  }
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A whole number of at least 0, and nothing else.
std::optional<int> ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{
      "Plays one contactless reader with one NXP Type 2 tag through a vpcd "
      "slot of pcscd. Commands on standard input, one per line: present, "
      "remove, fresh UID (a new blank tag in place of the one out of the "
      "field), remove-after N (the tag leaves once it has answered N more "
      "APDUs), save FILE, quit."};
  std::optional<int> port;
  std::string reader_name = "acr122u";
  std::string tag_name = "ntag213";
  std::string uid_text;
  std::string image_path;
  std::string card_name_text;
  bool absent = false;
  bool stay_active = false;
  bool verbose = false;
  int latency_ms = 0;
  app.add_option("--port", port,
                 "vpcd port (default: 35963 acr122u, 35965 acr1252u, "
                 "35967 acr1255u)")
      ->check(CLI::Range(1, 65535));
  app.add_option("--reader", reader_name, "reader framing")
      ->check(CLI::IsMember({"acr122u", "acr1252u", "acr1255u"}))
      ->capture_default_str();
  app.add_option("--tag", tag_name, "tag product")
      ->check(CLI::IsMember({"ntag203", "ntag210", "ntag212", "ntag213",
                             "ntag215", "ntag216", "ultralight", "ultralight-c",
                             "ultralight-ev1"}))
      ->capture_default_str();
  app.add_option("--uid", uid_text,
                 "7-byte UID in hexadecimal (with --image: replaces the "
                 "image's UID and check bytes)");
  app.add_option("--image", image_path,
                 "memory image to start from (every page, configuration "
                 "included)");
  app.add_option("--card-name", card_name_text,
                 "2-byte card name for the ATR (default: from the product)");
  app.add_flag("--absent", absent, "start with no tag in the field");
  app.add_option("--latency-ms", latency_ms, "delay added to every answer")
      ->check(CLI::Range(0, 60000))
      ->capture_default_str();
  app.add_flag("--stay-active-after-nak", stay_active,
               "keep answering after a NAK (a real tag goes idle)");
  app.add_flag("--verbose", verbose, "log the APDUs on standard error");
  int weak_page = -1;
  app.add_option("--weak-page", weak_page,
                 "a worn page: its WRITE is acknowledged but not stored")
      ->check(CLI::Range(0, 1023));
  std::string signing_key;
  std::string signature;
  bool refuse_feedback = false;
  app.add_option("--signing-key", signing_key,
                 "16-byte private key on secp128r1, in hexadecimal, that "
                 "signs the UID for READ_SIG (default: the emulator's test "
                 "key)");
  app.add_option("--signature", signature,
                 "32 bytes in hexadecimal that READ_SIG answers instead of a "
                 "signature (a counterfeit tag)");
  app.add_flag("--refuse-feedback", refuse_feedback,
               "refuse the LED and buzzer commands");
  std::string log_path;
  app.add_option("--log", log_path,
                 "append every APDU (\"> \" line) and its answer (\"< \" "
                 "line), and every power off, power on and reset of the card "
                 "(\"= \" line), to this file");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help exits with 0; a wrong command line with 2.
    return app.exit(error) == 0 ? 0 : kUsageExit;
  }

  auto reader_kind = ostrel::emulator::ReaderByName(reader_name);
  auto product = ostrel::emulator::ProductByName(tag_name);
  if (!reader_kind || !product) return kUsageExit;  // CLI11 has checked both

  std::optional<Bytes> uid;
  if (!uid_text.empty()) {
    auto parsed = ostrel::ParseHex(uid_text);
    if (!parsed || parsed->size() != 7) {
      std::fprintf(stderr, "--uid: 7 bytes of hexadecimal expected: %s\n",
                   uid_text.c_str());
      return kUsageExit;
    }
    uid = *parsed;
  }
  std::optional<uint16_t> card_name;
  if (!card_name_text.empty()) {
    auto parsed = ostrel::ParseHex(card_name_text);
    if (!parsed || parsed->size() != 2) {
      std::fprintf(stderr, "--card-name: 2 bytes of hexadecimal expected\n");
      return kUsageExit;
    }
    card_name = static_cast<uint16_t>((*parsed)[0] << 8 | (*parsed)[1]);
  }

  ostrel::Result<TagModel> tag = ostrel::Fail("no tag");
  if (!image_path.empty()) {
    auto image = ReadFile(image_path);
    if (!image) {
      std::fprintf(stderr, "--image: cannot read %s: %s\n", image_path.c_str(),
                   image.error().message().c_str());
      return kFailureExit;
    }
    tag = TagModel::FromImage(*product, *image);
    if (tag && uid) {
      if (auto status = tag->SetUid(*uid); !status)
        tag = ostrel::Fail(status.error());
    }
  } else {
    Bytes default_uid(TagModel::kDefaultUid.begin(),
                      TagModel::kDefaultUid.end());
    tag = TagModel::Factory(*product, uid ? *uid : default_uid);
  }
  if (!tag) {
    // An image of the wrong size, or a UID that does not fit it.
    std::fprintf(stderr, "%s\n", tag.error().message().c_str());
    return kFailureExit;
  }
  tag->set_halt_after_nak(!stay_active);
  tag->set_weak_page(weak_page);
  if (auto signed_tag = ostrel::emulator::SignTag(*tag, signing_key, signature);
      !signed_tag) {
    std::fprintf(stderr, "%s\n", signed_tag.error().message().c_str());
    return kUsageExit;
  }

  ostrel::emulator::VpcdCard::Options options;
  options.port = port.value_or(DefaultPort(*reader_kind));
  options.latency = std::chrono::milliseconds(latency_ms);
  options.verbose = verbose;
  options.log_path = log_path;
  options.refuse_feedback = refuse_feedback;
  ostrel::emulator::VpcdCard card(options, std::move(*tag), *reader_kind);
  if (card_name) card.set_card_name(*card_name);
  if (auto status = card.Start(!absent); !status) {
    std::fprintf(stderr, "%s\n", status.error().message().c_str());
    return kFailureExit;
  }
  Reply("ok ready");

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string command = line.substr(0, line.find(' '));
    std::string argument =
        line.size() > command.size() ? line.substr(command.size() + 1) : "";
    if (command == "present") {
      card.Present();
      Reply("ok present");
    } else if (command == "remove") {
      card.Remove();
      Reply("ok remove");
    } else if (command == "remove-after") {
      auto count = ParseCount(argument);
      if (!count) {
        Reply("error remove-after: a number of APDUs expected");
        continue;
      }
      card.RemoveAfter(*count);
      Reply("ok remove-after " + argument);
    } else if (command == "save") {
      if (argument.empty()) {
        Reply("error save: file name missing");
        continue;
      }
      auto status = card.Save(argument);
      Reply(status ? "ok save " + argument
                   : "error save: " + status.error().message());
    } else if (command == "present-for") {
      auto count = ParseCount(argument);
      if (!count) {
        Reply("error present-for: a number of APDUs expected");
        continue;
      }
      card.Present();
      card.RemoveAfter(*count);
      Reply("ok present-for " + argument);
    } else if (command == "fresh") {
      auto fresh_uid = ostrel::ParseHex(argument);
      if (!fresh_uid || fresh_uid->size() != 7) {
        Reply("error fresh: 7 bytes of hexadecimal expected");
        continue;
      }
      auto fresh = TagModel::Factory(*product, *fresh_uid);
      ostrel::Status replaced =
          fresh ? ostrel::Status(ostrel::Ok()) : ostrel::Fail(fresh.error());
      if (replaced) {
        fresh->set_halt_after_nak(!stay_active);
        fresh->set_weak_page(weak_page);
        replaced = ostrel::emulator::SignTag(*fresh, signing_key, signature);
      }
      if (replaced) replaced = card.ReplaceTag(std::move(*fresh));
      Reply(replaced ? "ok fresh " + argument
                     : "error fresh: " + replaced.error().message());
    } else if (command == "quit") {
      break;
    } else if (command.empty()) {
      continue;
    } else {
      Reply("error unknown command: " + command);
    }
  }
  card.Stop();
  Reply("ok quit");
  return 0;
}
