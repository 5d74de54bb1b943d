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
using ostrel::emulator::VpcdCard;

constexpr int kFailureExit = 1;
constexpr int kUsageExit = 2;

// The command line as given; CLI11 checks the ranges and the names.
struct Options {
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
  int weak_page = -1;
  std::string signing_key;
  std::string signature;
  bool refuse_feedback = false;
  std::string log_path;
};

// How every tag of this run is made: the first one and each fresh one.
struct TagRecipe {
  TagProduct product;
  bool stay_active = false;
  int weak_page = -1;
  std::string signing_key;
  std::string signature;
};

// The command line turned into what the emulator plays.
struct Setup {
  ReaderKind reader;
  TagRecipe recipe;
  std::optional<Bytes> uid{};
  std::optional<uint16_t> card_name{};
};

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

// Prints the error on standard error and gives back the exit status.
int ExitWith(const ostrel::Error& error, int status) {
  std::fprintf(stderr, "%s\n", error.message().c_str());
  return status;
}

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

// Reads the command line into `options`. Returns the exit status when the
// program ends here: 0 after the help, kUsageExit for a wrong command line.
std::optional<int> ParseCommandLine(int argc, char** argv, Options& options) {
  CLI::App app{
      "Plays one contactless reader with one NXP Type 2 tag through a vpcd "
      "slot of pcscd. Commands on standard input, one per line: present, "
      "remove, fresh UID (a new blank tag in place of the one out of the "
      "field), remove-after N (the tag leaves once it has answered N more "
      "APDUs), save FILE, quit."};
  app.add_option("--port", options.port,
                 "vpcd port (default: 35963 acr122u, 35965 acr1252u, "
                 "35967 acr1255u)")
      ->check(CLI::Range(1, 65535));
  app.add_option("--reader", options.reader_name, "reader framing")
      ->check(CLI::IsMember({"acr122u", "acr1252u", "acr1255u"}))
      ->capture_default_str();
  app.add_option("--tag", options.tag_name, "tag product")
      ->check(CLI::IsMember({"ntag203", "ntag210", "ntag212", "ntag213",
                             "ntag215", "ntag216", "ultralight", "ultralight-c",
                             "ultralight-ev1"}))
      ->capture_default_str();
  app.add_option("--uid", options.uid_text,
                 "7-byte UID in hexadecimal (with --image: replaces the "
                 "image's UID and check bytes)");
  app.add_option("--image", options.image_path,
                 "memory image to start from (every page, configuration "
                 "included)");
  app.add_option("--card-name", options.card_name_text,
                 "2-byte card name for the ATR (default: from the product)");
  app.add_flag("--absent", options.absent, "start with no tag in the field");
  app.add_option("--latency-ms", options.latency_ms,
                 "delay added to every answer")
      ->check(CLI::Range(0, 60000))
      ->capture_default_str();
  app.add_flag("--stay-active-after-nak", options.stay_active,
               "keep answering after a NAK (a real tag goes idle)");
  app.add_flag("--verbose", options.verbose, "log the APDUs on standard error");
  app.add_option("--weak-page", options.weak_page,
                 "a worn page: its WRITE is acknowledged but not stored")
      ->check(CLI::Range(0, 1023));
  app.add_option("--signing-key", options.signing_key,
                 "16-byte private key on secp128r1, in hexadecimal, that "
                 "signs the UID for READ_SIG (default: the emulator's test "
                 "key)");
  app.add_option("--signature", options.signature,
                 "32 bytes in hexadecimal that READ_SIG answers instead of a "
                 "signature (a counterfeit tag)");
  app.add_flag("--refuse-feedback", options.refuse_feedback,
               "refuse the LED and buzzer commands");
  app.add_option("--log", options.log_path,
                 "append every APDU (\"> \" line) and its answer (\"< \" "
                 "line), and every power off, power on and reset of the card "
                 "(\"= \" line), to this file");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help exits with 0; a wrong command line with 2.
    return app.exit(error) == 0 ? 0 : kUsageExit;
  }
  return std::nullopt;
}

// The reader, the tag product and the hexadecimal values of the command
// line; nothing when one is wrong, after saying which on standard error.
std::optional<Setup> ResolveSetup(const Options& options) {
  auto reader_kind = ostrel::emulator::ReaderByName(options.reader_name);
  auto product = ostrel::emulator::ProductByName(options.tag_name);
  if (!reader_kind || !product) return std::nullopt;  // CLI11 has checked both

  Setup setup{.reader = *reader_kind,
              .recipe = TagRecipe{.product = *product,
                                  .stay_active = options.stay_active,
                                  .weak_page = options.weak_page,
                                  .signing_key = options.signing_key,
                                  .signature = options.signature}};
  if (!options.uid_text.empty()) {
    auto parsed = ostrel::ParseHex(options.uid_text);
    if (!parsed || parsed->size() != 7) {
      std::fprintf(stderr, "--uid: 7 bytes of hexadecimal expected: %s\n",
                   options.uid_text.c_str());
      return std::nullopt;
    }
    setup.uid = *parsed;
  }
  if (!options.card_name_text.empty()) {
    auto parsed = ostrel::ParseHex(options.card_name_text);
    if (!parsed || parsed->size() != 2) {
      std::fprintf(stderr, "--card-name: 2 bytes of hexadecimal expected\n");
      return std::nullopt;
    }
    setup.card_name = static_cast<uint16_t>((*parsed)[0] << 8 | (*parsed)[1]);
  }
  return setup;
}

// The first tag: from the memory image when there is one (with the UID of
// the command line in place of its own), else a blank one.
ostrel::Result<TagModel> LoadTag(const std::string& image_path,
                                 TagProduct product,
                                 const std::optional<Bytes>& uid) {
  if (image_path.empty()) {
    Bytes default_uid(TagModel::kDefaultUid.begin(),
                      TagModel::kDefaultUid.end());
    return TagModel::Factory(product, uid ? *uid : default_uid);
  }
  auto image = ReadFile(image_path);
  if (!image) {
    return ostrel::Fail("--image: cannot read {}: {}", image_path,
                        image.error().message());
  }
  auto tag = TagModel::FromImage(product, *image);
  if (tag && uid) {
    if (auto status = tag->SetUid(*uid); !status)
      return ostrel::Fail(status.error());
  }
  return tag;
}

// Gives a tag the behaviour after a NAK, the worn page and the signature
// that the command line asked for.
ostrel::Status PrepareTag(TagModel& tag, const TagRecipe& recipe) {
  tag.set_halt_after_nak(!recipe.stay_active);
  tag.set_weak_page(recipe.weak_page);
  return ostrel::emulator::SignTag(tag, recipe.signing_key, recipe.signature);
}

VpcdCard::Options CardOptions(const Options& options, ReaderKind reader) {
  VpcdCard::Options card_options;
  card_options.port = options.port.value_or(DefaultPort(reader));
  card_options.latency = std::chrono::milliseconds(options.latency_ms);
  card_options.verbose = options.verbose;
  card_options.log_path = options.log_path;
  card_options.refuse_feedback = options.refuse_feedback;
  return card_options;
}

// "fresh UID": a new blank tag, made like the first, in place of the one out
// of the field.
std::string FreshTag(VpcdCard& card, const TagRecipe& recipe,
                     const std::string& argument) {
  auto uid = ostrel::ParseHex(argument);
  if (!uid || uid->size() != 7) {
    return "error fresh: 7 bytes of hexadecimal expected";
  }
  auto fresh = TagModel::Factory(recipe.product, *uid);
  ostrel::Status replaced =
      fresh ? PrepareTag(*fresh, recipe) : ostrel::Fail(fresh.error());
  if (replaced) replaced = card.ReplaceTag(std::move(*fresh));
  return replaced ? "ok fresh " + argument
                  : "error fresh: " + replaced.error().message();
}

// Carries out one command other than quit; returns its answer line.
std::string Perform(VpcdCard& card, const TagRecipe& recipe,
                    const std::string& command, const std::string& argument) {
  if (command == "present") {
    card.Present();
    return "ok present";
  }
  if (command == "remove") {
    card.Remove();
    return "ok remove";
  }
  if (command == "remove-after") {
    auto count = ParseCount(argument);
    if (!count) return "error remove-after: a number of APDUs expected";
    card.RemoveAfter(*count);
    return "ok remove-after " + argument;
  }
  if (command == "save") {
    if (argument.empty()) return "error save: file name missing";
    auto status = card.Save(argument);
    return status ? "ok save " + argument
                  : "error save: " + status.error().message();
  }
  if (command == "present-for") {
    auto count = ParseCount(argument);
    if (!count) return "error present-for: a number of APDUs expected";
    card.Present();
    card.RemoveAfter(*count);
    return "ok present-for " + argument;
  }
  if (command == "fresh") return FreshTag(card, recipe, argument);
  return "error unknown command: " + command;
}

// Answers the commands on `in`, one line each, until quit or the end of
// the input. Empty lines get no answer.
void ServeCommands(std::istream& in, VpcdCard& card, const TagRecipe& recipe) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string command = line.substr(0, line.find(' '));
    std::string argument =
        line.size() > command.size() ? line.substr(command.size() + 1) : "";
    if (command == "quit") break;
    if (command.empty()) continue;
    Reply(Perform(card, recipe, command, argument));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Options options;
  if (std::optional<int> status = ParseCommandLine(argc, argv, options)) {
    return *status;
  }
  std::optional<Setup> setup = ResolveSetup(options);
  if (!setup) return kUsageExit;

  // An image of the wrong size, or a UID that does not fit it, cannot run;
  // a wrong key or signature is a wrong command line.
  ostrel::Result<TagModel> tag =
      LoadTag(options.image_path, setup->recipe.product, setup->uid);
  if (!tag) return ExitWith(tag.error(), kFailureExit);
  if (auto status = PrepareTag(*tag, setup->recipe); !status) {
    return ExitWith(status.error(), kUsageExit);
  }

  VpcdCard card(CardOptions(options, setup->reader), std::move(*tag),
                setup->reader);
  if (setup->card_name) card.set_card_name(*setup->card_name);
  if (auto status = card.Start(!options.absent); !status) {
    return ExitWith(status.error(), kFailureExit);
  }
  Reply("ok ready");

  ServeCommands(std::cin, card, setup->recipe);

  card.Stop();
  Reply("ok quit");
  return 0;
}
