/*
 * Carries out single job steps and reports how they went. RunStep is the entry: in adapter mode it
 * sends the step's bytes to the reader, in target mode it looks the command up in kTargetRunners,
 * checks the tag's technologies and calls the entry's runner with a TargetStep. The runner takes
 * its parameters from the step, works on the tag and gives back a StepOutcome, which Report pairs
 * with the message key for success or failure. Errors of the NFC layer become failed outcomes on
 * the way, so a caller looks at the success flag.
 */
#include "service/services/step_runners.h"

#include <memory>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "ndef/record.h"
#include "ndef/record_to_ndef_record.h"
#include "nfc/core/target.h"
#include "nfc/tags/ndef_tag.h"
#include "nfc/tags/nxp_tag.h"
#include "nfc/tags/originality.h"
#include "nfc/tags/product_tag.h"
#include "nfc/tags/product_types.h"
#include "nfc/tags/write_verify.h"
#include "service/models/commands.h"
#include "service/models/debug.h"
#include "service/models/ndef_template.h"
#include "service/models/page_dump.h"

namespace ostrel::service {
namespace {

StepOutcome Failed() { return StepOutcome{}; }

// A failure the user should read: the reason goes with the step's result
// and to the debug log.
StepOutcome FailedWith(const Error& error, CommandOutputPtr output = nullptr) {
  DebugPrint("{}\n", error.message());
  return StepOutcome{std::move(output), false, error.message()};
}

StepOutcome Succeeded(CommandOutputPtr output = nullptr) {
  return StepOutcome{std::move(output), true, {}};
}

// The tag's NDEF technology, when it lists "Ndef" and holds its object.
std::shared_ptr<nfc::NdefTag> NdefOf(const nfc::Tag& tag) {
  if (!tag.HasTech(nfc::kNdefTech)) return nullptr;
  return nfc::GetNdef(tag);
}

std::shared_ptr<nfc::Ntag21xTag> Ntag21xOf(const nfc::Tag& tag) {
  if (!tag.HasTech(nfc::kNtag21xTechName)) return nullptr;
  return nfc::GetNtag21x(tag);
}

// A core operation takes the first four bytes of a password and refuses
// fewer; a password of any other length is refused here, before anything
// is sent.
Status CheckPassword(ByteView password) {
  // The length must match exactly: five bytes are refused with "Password must be 4 bytes, got 5"
  // instead of losing the last one.
  if (password.size() != kTagPasswordLength) {
    return Fail("Password must be {} bytes, got {}", kTagPasswordLength,
                password.size());
  }
  return Ok();
}

std::vector<PageDump> ToPageDumps(const nfc::TagDump& dump) {
  std::vector<PageDump> pages;
  pages.reserve(dump.size());
  for (const nfc::PageDump& page : dump) {
    pages.push_back(PageDump{page.page, page.data, page.info});
  }
  return pages;
}

// The bytes of a transmit step; none when the step has no parameters.
template <typename Params>
ByteView TxBytesOf(const JobStep& step) {
  // The view points into the step's parameters, so it holds only while the step lives. The
  // transmit runners refuse an empty view, so a step without parameters sends nothing.
  if (const auto* params = step.ParamsAs<Params>()) return params->tx_bytes;
  return {};
}

// The password of a password step; none when the step has no parameters.
template <typename Params>
ByteView PasswordOf(const JobStep& step) {
  // An empty view fails CheckPassword, so a step without parameters ends before any password goes
  // to the tag.
  if (const auto* params = step.ParamsAs<Params>()) return params->password;
  return {};
}

StepReport Report(StepOutcome outcome, std::string_view success_key,
                  std::string_view error_key) {
  // Read before the move below: the choice of key depends on the flag, and `outcome` must not be
  // used once it has been moved into the report.
  const bool success = outcome.success;
  return StepReport{std::move(outcome), success ? success_key : error_key};
}

}  // namespace

StepOutcome GetTagsRun(const Tag& tag) {
  return Succeeded(
      std::make_shared<const GetTagsOutput>(std::vector<Tag>{tag}));
}

StepOutcome TransmitAdapterRun(nfc::NfcAdapter* adapter, ByteView tx_bytes) {
  // `rx` starts as the failure that stays when no branch replaces it: bytes to send but a null
  // adapter. The empty check comes first, so an empty command is logged as such even when the
  // reader is gone.
  Result<Bytes> rx = Fail("Reader is gone");
  if (tx_bytes.empty()) {
    rx = Fail("Nothing to transmit");
  } else if (adapter != nullptr) {
    rx = adapter->Transmit(tx_bytes);
  }
  if (!rx) {
    DebugPrint("Transmit adapter run error: {}", rx.error().message());
    return Failed();
  }
  return Succeeded(
      std::make_shared<const TransmitAdapterOutput>(std::move(*rx)));
}

// The first object found wins, so a tag with both an NDEF and an NTAG21x object goes through the
// NDEF one. The technology list is not asked here, unlike in NdefOf. The result is null when the
// tag has no target either.
std::shared_ptr<nfc::NfcTarget> TagConnection(const nfc::Tag& tag) {
  if (auto ndef = nfc::GetNdef(tag)) return ndef;
  if (auto ntag21x = nfc::GetNtag21x(tag)) return ntag21x;
  if (auto ntag203 = nfc::GetNtag203(tag)) return ntag203;
  return tag.GetTarget();
}

StepOutcome TransmitTagRun(const nfc::Tag& tag, ByteView tx_bytes) {
  Result<Bytes> rx = Fail("Tag has no target");
  // Raw bytes take the same object that a job run opens; sent on the bare target, a write command
  // would leave that object's page cache behind.
  const auto target = TagConnection(tag);
  if (tx_bytes.empty()) {
    rx = Fail("Nothing to transmit");
  } else if (target != nullptr) {
    rx = target->Transmit(tx_bytes);
  }
  if (!rx) {
    DebugPrint("Transmit tag run error: {}", rx.error().message());
    return Failed();
  }
  return Succeeded(std::make_shared<const TransmitTagOutput>(std::move(*rx)));
}

StepOutcome WriteNdefRun(const nfc::Tag& tag,
                         const std::vector<ndef::NdefRecord>& message,
                         bool verify) {
  ndef::Message records;
  records.records.reserve(message.size());
  for (const ndef::NdefRecord& record : message) {
    records.records.push_back(record.ToRecord());
  }
  const auto ndef_tag = NdefOf(tag);
  if (ndef_tag == nullptr) {
    DebugPrint("Write Ndef Run Error. Tag is not NDEF");
    return Failed();
  }
  if (auto written = ndef_tag->WriteNdefMessage(records); !written) {
    return FailedWith(written.error());
  }
  // The tag has been written by now, so a failed read-back fails the step without undoing the
  // write. The prefix tells the user which of the two failed.
  if (verify) {
    if (Status verified = nfc::VerifyNdefMessage(tag); !verified) {
      return FailedWith(verified.error().Wrap("Verify after write: {}"));
    }
  }
  return Succeeded(std::make_shared<const WriteNdefOutput>());
}

StepOutcome ReadNdefRun(const nfc::Tag& tag) {
  const auto ndef_tag = NdefOf(tag);
  if (ndef_tag == nullptr) {
    DebugPrint("Tag is not NDEF");
    return Failed();
  }
  ndef::Ndef ndef;
  ndef.read_only = ndef_tag->IsReadOnly();
  for (const ndef::Record& record : ndef_tag->GetCachedNdefMessage().records) {
    ndef.message.push_back(ndef::RecordToNdefRecord(record));
  }
  return Succeeded(std::make_shared<const ReadNdefOutput>(std::move(ndef)));
}

StepOutcome FormatDefaultRun(const nfc::Tag& tag, bool verify) {
  const auto ndef_tag = NdefOf(tag);
  if (ndef_tag == nullptr) {
    DebugPrint("Format Default Run Error. Tag is not NDEF");
    return Failed();
  }
  if (auto formatted = ndef_tag->Format(); !formatted) {
    return FailedWith(formatted.error());
  }
  if (verify) {
    if (Status verified = nfc::VerifyFormat(tag); !verified) {
      return FailedWith(verified.error().Wrap("Verify after format: {}"));
    }
  }
  return Succeeded(std::make_shared<const FormatDefaultOutput>());
}

// Each stage ends the step with its own reason: unknown product, no signature for the product,
// READ_SIG failed, check not possible, signature not valid. Only the last failure carries an
// output, since only then is there a verdict to show.
StepOutcome CheckSignatureRun(const nfc::Tag& tag,
                              const std::vector<nfc::TrustedKey>& keys) {
  const auto product = nfc::GetProduct(tag);
  if (product == nullptr) {
    return FailedWith(Error("The tag's product is not known"));
  }
  const auto family = nfc::SignatureFamilyOf(product->Product());
  if (!family) {
    return FailedWith(Error("This tag has no originality signature"));
  }
  Result<Bytes> signature = nfc::ReadOriginalitySignature(*product);
  if (!signature) {
    return FailedWith(signature.error().Wrap("READ_SIG: {}"));
  }
  const auto target = tag.GetTarget();
  const Bytes uid = target ? target->GetUID() : Bytes{};
  auto check = nfc::CheckOriginalitySignature(uid, *signature, *family, keys);
  // An error here means that no verdict was reached. A signature that no key verifies is not an
  // error of the check: it comes back as a value with `valid` false and is handled below.
  if (!check) return FailedWith(check.error());
  auto output =
      std::make_shared<const CheckSignatureOutput>(check->valid, *signature);
  if (!check->valid) {
    return FailedWith(
        Error("The originality signature is not valid: no trusted key "
              "verifies it"),
        std::move(output));
  }
  return Succeeded(std::move(output));
}

StepOutcome LockPermanentRun(const nfc::Tag& tag) {
  const auto ndef_tag = NdefOf(tag);
  if (ndef_tag == nullptr) {
    DebugPrint("Lock Permanent Run Error. Tag is not NDEF");
    return Failed();
  }
  if (auto locked = ndef_tag->Protect(); !locked) {
    DebugPrint("Tag protect error: {}", locked.error().message());
    return Failed();
  }
  return Succeeded(std::make_shared<const LockPermanentOutput>());
}

// The order matters: the password is written first, so protection starts only once the new one is
// on the tag. With the writes swapped, a failed password write would leave the whole memory under
// the password the tag had before. When the AUTH0 write fails, the step fails with the new
// password already stored.
StepOutcome SetPasswordRun(const nfc::Tag& tag, ByteView password) {
  const auto ntag = Ntag21xOf(tag);
  if (ntag == nullptr) {
    DebugPrint("Set password error. Tech NTAG21x not found");
    return Failed();
  }
  Status written = CheckPassword(password);
  // A wrong length keeps its error in `written` and skips the write, so both failures leave
  // through the same exit.
  if (written) written = ntag->WritePWD(password);
  if (!written) {
    DebugPrint("PWD write error: {}", written.error().message());
    return Failed();
  }
  if (auto auth0 = ntag->WriteAuth0(0); !auth0) {
    DebugPrint("Auth0 write error: {}", auth0.error().message());
    return Failed();
  }
  return Succeeded(std::make_shared<const SetPasswordOutput>());
}

StepOutcome RemovePasswordRun(const nfc::Tag& tag) {
  const auto ntag = Ntag21xOf(tag);
  if (ntag == nullptr) {
    DebugPrint("Remove password error. Tech NTAG21x not found");
    return Failed();
  }
  // AUTH0 names the first protected page, and FFh lies past the last page of an NTAG21x, so no
  // page is left in the range. A tag takes a write to a protected page only after PWD_AUTH, which
  // this runner does not call itself.
  if (auto auth0 = ntag->WriteAuth0(0xFF); !auth0) {
    DebugPrint("Auth0 write error: {}", auth0.error().message());
    return Failed();
  }
  return Succeeded(std::make_shared<const RemovePasswordOutput>());
}

StepOutcome AuthPasswordRun(const nfc::Tag& tag, ByteView password) {
  const auto ntag = Ntag21xOf(tag);
  if (ntag == nullptr) {
    DebugPrint("Auth password error. Tech NTAG21x not found");
    return Failed();
  }
  Result<Bytes> ack = Fail("unchecked");
  if (auto checked = CheckPassword(password); !checked) {
    ack = Fail(checked.error());
  } else {
    ack = ntag->PwdAuth(password);
  }
  if (!ack) {
    DebugPrint("Tag auth error: {}", ack.error().message());
    return Failed();
  }
  return Succeeded(std::make_shared<const AuthPasswordOutput>(std::move(*ack)));
}

StepOutcome GetDumpRun(const nfc::Tag& tag) {
  std::shared_ptr<nfc::Type2Tag> dumper;
  for (const std::string& name : tag.GetTechList()) {
    if (name == nfc::kNtag203TechName) {
      // A listed name without its object leaves an earlier find in place. If `dumper` is still
      // null after the loop, the step fails.
      if (auto ntag = nfc::GetNtag203(tag)) dumper = std::move(ntag);
    } else if (name == nfc::kNtag21xTechName) {
      if (auto ntag = nfc::GetNtag21x(tag)) dumper = std::move(ntag);
    }
  }
  if (dumper == nullptr) return Failed();
  return Succeeded(
      std::make_shared<const GetDumpOutput>(ToPageDumps(dumper->Dump())));
}

namespace {

// What a step in target mode runs with.
struct TargetStep {
  // References, not copies: RunStep builds a TargetStep for a single runner call, and it must not
  // outlive that call.
  const JobStep& step;
  const nfc::Tag& nfc_tag;
  const Tag& tag;
  const RunContext& context;
};

// A template renders its records for the run's tag first.
StepOutcome WriteNdefStep(const TargetStep& in) {
  const auto* params = in.step.ParamsAs<WriteNdefParams>();
  if (params == nullptr) return WriteNdefRun(in.nfc_tag, {});
  if (!params->is_template) {
    return WriteNdefRun(in.nfc_tag, params->message, params->verify);
  }
  const TemplateValues values{.uid = in.tag.uid,
                              .counter = in.context.counter,
                              .date = in.context.date,
                              .row = in.context.row};
  // All records are rendered before the tag is touched, so a template that fails leaves the tag's
  // content as it was.
  auto rendered = RenderRecords(params->templates, values);
  if (!rendered) return FailedWith(rendered.error().Wrap("Template: {}"));
  return WriteNdefRun(in.nfc_tag, *rendered, params->verify);
}

StepOutcome FormatDefaultStep(const TargetStep& in) {
  const auto* params = in.step.ParamsAs<FormatDefaultParams>();
  return FormatDefaultRun(in.nfc_tag, params != nullptr && params->verify);
}

// The originality check needs the product alone, and the Ultralight EV1
// answers READ_SIG as the NTAG21x do.
StepOutcome CheckSignatureStep(const TargetStep& in) {
  // Only a null pointer falls back to the published keys; a list that is present but empty is used
  // as it stands.
  return CheckSignatureRun(in.nfc_tag, in.context.trusted_keys
                                           ? *in.context.trusted_keys
                                           : nfc::PublishedKeys());
}

// One command's runner in target mode and the message keys of its outcome.
struct TargetRunner {
  Command command;
  // A plain function pointer, so the lambdas in the table must capture nothing and take all they
  // need from the TargetStep.
  StepOutcome (*run)(const TargetStep&);
  std::string_view success_key;
  std::string_view error_key;
  // Runs on any tag; the others need "Ntag21x" or "Ntag203".
  bool any_tag = false;
};

// The commands that target mode knows. A command without an entry is never run in this mode;
// kTransmitAdapter has none because RunStep handles it in adapter mode. An entry that leaves out
// `any_tag` keeps it false, so its runner is called only for a tag that lists one of the two NTAG
// technologies.
constexpr TargetRunner kTargetRunners[] = {
    {Command::kGetTags, [](const TargetStep& in) { return GetTagsRun(in.tag); },
     "S_COMMAND_GET_TAGS_SUCCESS", ""},
    {Command::kTransmitTag,
     [](const TargetStep& in) {
       return TransmitTagRun(in.nfc_tag, TxBytesOf<TransmitTagParams>(in.step));
     },
     "S_COMMAND_TRANSMIT_TAG_SUCCESS", "S_COMMAND_TRANSMIT_TAG_ERROR"},
    {Command::kWriteNdef, WriteNdefStep, "S_COMMAND_WRITE_NDEF_SUCCESS",
     "S_COMMAND_WRITE_NDEF_ERROR"},
    {Command::kReadNdef,
     [](const TargetStep& in) { return ReadNdefRun(in.nfc_tag); },
     "S_COMMAND_READ_NDEF_SUCCESS", "S_COMMAND_READ_NDEF_ERROR"},
    {Command::kFormatDefault, FormatDefaultStep,
     "S_COMMAND_FORMAT_DEFAULT_SUCCESS", "S_COMMAND_FORMAT_DEFAULT_ERROR"},
    {Command::kLockPermanent,
     [](const TargetStep& in) { return LockPermanentRun(in.nfc_tag); },
     "S_COMMAND_LOCK_PERMANENT_SUCCESS", "S_COMMAND_LOCK_PERMANENT_ERROR"},
    {Command::kSetPassword,
     [](const TargetStep& in) {
       return SetPasswordRun(in.nfc_tag,
                             PasswordOf<SetPasswordParams>(in.step));
     },
     "S_COMMAND_SET_PASSWORD_SUCCESS", "S_COMMAND_SET_PASSWORD_ERROR"},
    {Command::kRemovePassword,
     [](const TargetStep& in) { return RemovePasswordRun(in.nfc_tag); },
     "S_COMMAND_REMOVE_PASSWORD_SUCCESS", "S_COMMAND_REMOVE_PASSWORD_ERROR"},
    {Command::kAuthPassword,
     [](const TargetStep& in) {
       return AuthPasswordRun(in.nfc_tag,
                              PasswordOf<AuthPasswordParams>(in.step));
     },
     "S_COMMAND_AUTH_PASSWORD_SUCCESS", "S_COMMAND_AUTH_PASSWORD_ERROR"},
    {Command::kGetDump,
     [](const TargetStep& in) { return GetDumpRun(in.nfc_tag); },
     "S_COMMAND_GET_DUMP_SUCCESS", "S_COMMAND_GET_DUMP_ERROR"},
    {Command::kCheckSignature, CheckSignatureStep,
     "S_COMMAND_CHECK_SIGNATURE_SUCCESS", "S_COMMAND_CHECK_SIGNATURE_ERROR",
     /*any_tag=*/true},
};

const TargetRunner* TargetRunnerOf(Command command) {
  for (const TargetRunner& runner : kTargetRunners) {
    if (runner.command == command) return &runner;
  }
  return nullptr;
}

}  // namespace

StepReport RunStep(RunMode mode, const JobStep& step, const nfc::Tag& nfc_tag,
                   const Tag& tag, nfc::NfcAdapter* adapter,
                   const RunContext& context) {
  if (mode == RunMode::kAdapter) {
    if (step.command != Command::kTransmitAdapter) {
      return StepReport{Failed(), "S_ADAPTER_MODE_UNKNOWN_COMMAND"};
    }
    return Report(
        TransmitAdapterRun(adapter, TxBytesOf<TransmitAdapterParams>(step)),
        "S_COMMAND_TRANSMIT_ADAPTER_SUCCESS",
        "S_COMMAND_TRANSMIT_ADAPTER_ERROR");
  }
  const TargetRunner* runner = TargetRunnerOf(step.command);
  // The null test must come first, as `any_tag` is read through the pointer. It also settles which
  // answer wins: an unknown command on a tag with neither technology gets "S_TAG_NOT_SUPPORTED",
  // while on an NTAG21x tag it passes here and gets the unknown-command key below. A signature
  // check skips the technology test, which lets an Ultralight EV1 through.
  if ((runner == nullptr || !runner->any_tag) &&
      !nfc_tag.HasTech(nfc::kNtag21xTechName) &&
      !nfc_tag.HasTech(nfc::kNtag203TechName)) {
    return StepReport{Failed(), "S_TAG_NOT_SUPPORTED"};
  }
  if (runner == nullptr) {
    return StepReport{Failed(), "S_TAG_MODE_UNKNOWN_COMMAND"};
  }
  return Report(runner->run(TargetStep{step, nfc_tag, tag, context}),
                runner->success_key, runner->error_key);
}

}  // namespace ostrel::service
