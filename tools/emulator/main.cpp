// ostrel-emulator: one contactless reader with one NXP Type 2 tag, played to
// pcscd through a vpcd slot.
//
// Standard input takes one command per line; each is acknowledged with one
// line on standard output:
//   present     tag into the field   -> "ok present"
//   remove      tag out of the field -> "ok remove" (after the link closed)
//   save FILE   write the memory     -> "ok save FILE" / "error save ..."
//   quit (EOF)  end                  -> "ok quit"
// "ok ready" is printed once the emulator runs.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "emulator/reader_model.h"
#include "emulator/tag_model.h"
#include "emulator/vpcd_card.h"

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

std::optional<Bytes> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{
      "Plays one contactless reader with one NXP Type 2 tag through a vpcd "
      "slot of pcscd. Commands on standard input: present, remove, "
      "save FILE, quit."};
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
      ->check(CLI::IsMember({"acr122u", "acr1252u", "acr1255u"}));
  app.add_option("--tag", tag_name, "tag product")
      ->check(CLI::IsMember({"ntag203", "ntag210", "ntag212", "ntag213",
                             "ntag215", "ntag216", "ultralight", "ultralight-c",
                             "ultralight-ev1"}));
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
      ->check(CLI::Range(0, 60000));
  app.add_flag("--stay-active-after-nak", stay_active,
               "keep answering after a NAK (a real tag goes idle)");
  app.add_flag("--verbose", verbose, "log the APDUs on standard error");
  CLI11_PARSE(app, argc, argv);

  auto reader_kind = ostrel::emulator::ReaderByName(reader_name);
  auto product = ostrel::emulator::ProductByName(tag_name);
  if (!reader_kind || !product) return 2;  // CLI11 has checked both

  std::optional<Bytes> uid;
  if (!uid_text.empty()) {
    auto parsed = ostrel::ParseHex(uid_text);
    if (!parsed || parsed->size() != 7) {
      std::fprintf(stderr, "--uid: 7 bytes of hexadecimal expected: %s\n",
                   uid_text.c_str());
      return 2;
    }
    uid = *parsed;
  }
  std::optional<uint16_t> card_name;
  if (!card_name_text.empty()) {
    auto parsed = ostrel::ParseHex(card_name_text);
    if (!parsed || parsed->size() != 2) {
      std::fprintf(stderr, "--card-name: 2 bytes of hexadecimal expected\n");
      return 2;
    }
    card_name = static_cast<uint16_t>((*parsed)[0] << 8 | (*parsed)[1]);
  }

  ostrel::Result<TagModel> tag = ostrel::Fail("no tag");
  if (!image_path.empty()) {
    auto image = ReadFile(image_path);
    if (!image) {
      std::fprintf(stderr, "--image: cannot read %s\n", image_path.c_str());
      return 2;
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
    std::fprintf(stderr, "%s\n", tag.error().message().c_str());
    return 2;
  }
  tag->set_halt_after_nak(!stay_active);

  ostrel::emulator::VpcdCard::Options options;
  options.port = port.value_or(DefaultPort(*reader_kind));
  options.latency = std::chrono::milliseconds(latency_ms);
  options.verbose = verbose;
  ostrel::emulator::VpcdCard card(options, std::move(*tag), *reader_kind);
  if (card_name) card.set_card_name(*card_name);
  if (auto status = card.Start(!absent); !status) {
    std::fprintf(stderr, "%s\n", status.error().message().c_str());
    return 1;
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
    } else if (command == "save") {
      if (argument.empty()) {
        Reply("error save: file name missing");
        continue;
      }
      auto status = card.Save(argument);
      Reply(status ? "ok save " + argument
                   : "error save: " + status.error().message());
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
