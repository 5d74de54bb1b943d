// ostrel-nfc password set|remove|auth: the NTAG21x password of the card that
// lies on a reader now, done the way a job's password steps do it.
//
// Passwords are secrets: they are never printed or logged, not even inside
// an error message. "-" in place of a password reads it from the next line of
// the standard input, which keeps it out of the process list.
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "cmd/nfc/card.h"
#include "cmd/nfc/commands.h"
#include "nfc/tags/nxp_tag.h"

namespace ostrel::cmd::nfc {
namespace {

namespace core = ostrel::nfc;

constexpr size_t kPasswordSize = 4;

struct PasswordOptions {
  std::string reader;    // empty: the first ACS reader with a card
  std::string password;  // set, auth: the password (hexadecimal or "-")
  std::string current;   // set, remove: the password to authenticate with
};

// Four bytes of hexadecimal. The text is never repeated in the error.
Result<Bytes> ParsePassword(const std::string& text, std::string_view what) {
  std::string hex = text;
  if (hex == "-") {
    if (!std::getline(std::cin, hex)) {
      return Fail("No {} on the standard input", what);
    }
    if (!hex.empty() && hex.back() == '\r') hex.pop_back();
  }
  auto bytes = ParseHex(hex);
  if (!bytes || bytes->size() != kPasswordSize) {
    return Fail("The {} should be {} bytes of hexadecimal (e.g. 1A2B3C4D)",
                what, kPasswordSize);
  }
  return bytes;
}

// The card's NTAG21x object, or the error that explains its absence.
// `not_found` is the job step's text for a card without the technology.
Result<std::shared_ptr<core::Ntag21xTag>> FindNtag21x(
    const DiscoveredTag& discovered, std::string_view not_found) {
  if (auto ntag = core::GetNtag21x(*discovered.tag)) return ntag;
  if (!discovered.status) {
    return Fail("{} {}", not_found, discovered.status.error().message());
  }
  return Fail("{}", not_found);
}

// What a user of a password-protected card is told when a configuration
// write fails without --password.
constexpr char kProtectedHint[] =
    "If the card is protected by a password, give it with --password HEX "
    "(or --password - to read it from the standard input)";

// Authenticates with `current` when it is given.
Status AuthenticateIfAsked(core::Ntag21xTag& ntag,
                           const std::optional<Bytes>& current) {
  if (!current) return Ok();
  auto pack = ntag.PwdAuth(*current);
  if (!pack) return Fail(pack.error().Wrap("Tag auth error: {}"));
  return Ok();
}

// The --password value, parsed when it is given.
Result<std::optional<Bytes>> ParseCurrent(const PasswordOptions& options,
                                          std::string_view what) {
  if (options.current.empty()) return std::optional<Bytes>();
  auto parsed = ParsePassword(options.current, what);
  if (!parsed) return Fail(parsed.error());
  return std::optional<Bytes>(std::move(*parsed));
}

// Finds the NTAG21x card on the reader, connects to it and runs `body` on it,
// identification included, in one connection. `not_found` is the job step's
// text for a card without the technology.
int WithNtag21x(const PasswordOptions& options, const Output& io,
                std::string_view not_found,
                const std::function<int(core::Ntag21xTag&)>& body) {
  auto card = FindCard(options.reader);
  if (!card) return PrintError(io, card.error());
  Connection connection(*card->target);
  if (!connection.status()) return PrintError(io, connection.status().error());
  DiscoveredTag discovered = DiscoverProduct(*card);
  auto ntag = FindNtag21x(discovered, not_found);
  if (!ntag) return PrintError(io, ntag.error());
  return body(**ntag);
}

// A configuration write failed: its error, and the hint about --password
// when none was given.
int ConfigWriteFailed(const Output& io, const Error& error,
                      const std::optional<Bytes>& current) {
  PrintError(io, error);
  if (!current) io.err << kProtectedHint << '\n';
  return kFailureExit;
}

int RunSet(const PasswordOptions& options, const Output& io) {
  auto password = ParsePassword(options.password, "password");
  if (!password) return PrintUsageError(io, password.error());
  auto current = ParseCurrent(options, "current password");
  if (!current) return PrintUsageError(io, current.error());
  return WithNtag21x(
      options, io, "Set password error. Tech NTAG21x not found",
      [&](core::Ntag21xTag& ntag) {
        if (Status auth = AuthenticateIfAsked(ntag, *current); !auth) {
          return PrintError(io, auth.error());
        }
        // As the set-password step: PWD, then AUTH0 0 puts every page under
        // the password. PACK stays as it is.
        if (Status pwd = ntag.WritePWD(*password); !pwd) {
          return ConfigWriteFailed(io, pwd.error().Wrap("PWD write error: {}"),
                                   *current);
        }
        if (Status auth0 = ntag.WriteAuth0(0); !auth0) {
          return ConfigWriteFailed(
              io, auth0.error().Wrap("Auth0 write error: {}"), *current);
        }
        io.out << "Password set: every page of the card now needs it for "
                  "writing\n";
        io.out.flush();
        return 0;
      });
}

int RunRemove(const PasswordOptions& options, const Output& io) {
  auto current = ParseCurrent(options, "password");
  if (!current) return PrintUsageError(io, current.error());
  return WithNtag21x(
      options, io, "Remove password error. Tech NTAG21x not found",
      [&](core::Ntag21xTag& ntag) {
        if (Status auth = AuthenticateIfAsked(ntag, *current); !auth) {
          return PrintError(io, auth.error());
        }
        // As the remove-password step: AUTH0 FF moves the protected area
        // past the last page; the stored password stays on the card.
        if (Status auth0 = ntag.WriteAuth0(0xFF); !auth0) {
          return ConfigWriteFailed(
              io, auth0.error().Wrap("Auth0 write error: {}"), *current);
        }
        io.out << "Password removed: no page of the card needs it any more\n";
        io.out.flush();
        return 0;
      });
}

int RunAuth(const PasswordOptions& options, const Output& io) {
  auto password = ParsePassword(options.password, "password");
  if (!password) return PrintUsageError(io, password.error());
  return WithNtag21x(options, io, "Auth password error. Tech NTAG21x not found",
                     [&](core::Ntag21xTag& ntag) {
                       auto pack = ntag.PwdAuth(*password);
                       if (!pack) {
                         return PrintError(
                             io, pack.error().Wrap("Tag auth error: {}"));
                       }
                       io.out << HexSpacedUpper(*pack) << '\n';
                       io.out.flush();
                       return 0;
                     });
}

}  // namespace

void AddPasswordCommand(CLI::App& app, const Output& io, int& exit_code) {
  auto options = std::make_shared<PasswordOptions>();
  CLI::App* password = app.add_subcommand(
      "password", "Set, remove or check the password of an NTAG21x card");
  password->require_subcommand(1);
  const std::string reader_help = kReaderHelp;
  const std::string current_help =
      "The card's present password, when it has one (HEX, or - to read it "
      "from the standard input)";

  CLI::App* set = password->add_subcommand(
      "set", "Protect every page of the card against writing with a password");
  set->add_option("HEX", options->password,
                  "The 4-byte password in hexadecimal, or - to read it from "
                  "the standard input")
      ->required();
  set->add_option("--password", options->current, current_help);
  set->add_option("--reader", options->reader, reader_help);
  set->callback(
      [options, &io, &exit_code] { exit_code = RunSet(*options, io); });

  CLI::App* remove = password->add_subcommand(
      "remove", "Lift the protection (the password stays stored on the card)");
  remove->add_option("--password", options->current, current_help);
  remove->add_option("--reader", options->reader, reader_help);
  remove->callback(
      [options, &io, &exit_code] { exit_code = RunRemove(*options, io); });

  CLI::App* auth = password->add_subcommand(
      "auth", "Authenticate with a password and print the card's PACK");
  auth->add_option("HEX", options->password,
                   "The 4-byte password in hexadecimal, or - to read it from "
                   "the standard input")
      ->required();
  auth->add_option("--reader", options->reader, reader_help);
  auth->callback(
      [options, &io, &exit_code] { exit_code = RunAuth(*options, io); });
}

}  // namespace ostrel::cmd::nfc
