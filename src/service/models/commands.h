// The parameters and outputs of each job step command, with their JSON
// resources, and the decoding of a step's parameters from JSON.
//
// Byte strings travel in resources as standard Base64 with padding. The
// records are immutable once built.
#ifndef OSTREL_SERVICE_MODELS_COMMANDS_H_
#define OSTREL_SERVICE_MODELS_COMMANDS_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "ndef/ndef.h"
#include "service/models/command.h"
#include "service/models/enums.h"
#include "service/models/page_dump.h"
#include "service/models/tag.h"

namespace ostrel::service {

// Decodes the "params" value of a step of `command` into the command's
// parameter resource with the ordinary JSON rules (unknown keys ignored,
// missing keys and null values empty, a value of another JSON type an
// error), then checks what the command needs:
//   transmit_adapter, transmit_tag: "tx_bytes" not empty;
//   set_password, auth_password: "password" not empty;
//   set_locale: "locale" not empty.
// For write_ndef each element of "message" is decoded as an NDEF record
// resource, whose first error ends the decoding; an empty or absent
// "message" passes.
// Base64 texts and the locale are examined later, by ToParams.
Result<CommandParamsResourcePtr> DecodeCommandParams(
    Command command, const nlohmann::json& params);

// Commands without parameters or without output fields: their resource is
// {} and any object decodes into it.
template <Command kCommand>
struct EmptyParamsResource;

template <Command kCommand>
struct EmptyParams final : CommandParams {
  CommandParamsResourcePtr ToResource() const override {
    return std::make_shared<const EmptyParamsResource<kCommand>>();
  }
};

template <Command kCommand>
struct EmptyParamsResource final : CommandParamsResource {
  Result<CommandParamsPtr> ToParams() const override {
    return std::make_shared<const EmptyParams<kCommand>>();
  }
  OrderedJson ToJson() const override { return OrderedJson::object(); }
};

template <Command kCommand>
struct EmptyOutputResource;

template <Command kCommand>
struct EmptyOutput final : CommandOutput {
  CommandOutputResourcePtr ToResource() const override {
    return std::make_shared<const EmptyOutputResource<kCommand>>();
  }
};

template <Command kCommand>
struct EmptyOutputResource final : CommandOutputResource {
  Result<CommandOutputPtr> ToOutput() const override {
    return std::make_shared<const EmptyOutput<kCommand>>();
  }
  OrderedJson ToJson() const override { return OrderedJson::object(); }
};

// Parameters.
using GetTagsParams = EmptyParams<Command::kGetTags>;
using GetTagsParamsResource = EmptyParamsResource<Command::kGetTags>;
using ReadNdefParams = EmptyParams<Command::kReadNdef>;
using ReadNdefParamsResource = EmptyParamsResource<Command::kReadNdef>;
using LockPermanentParams = EmptyParams<Command::kLockPermanent>;
using LockPermanentParamsResource =
    EmptyParamsResource<Command::kLockPermanent>;
using RemovePasswordParams = EmptyParams<Command::kRemovePassword>;
using RemovePasswordParamsResource =
    EmptyParamsResource<Command::kRemovePassword>;
using GetDumpParams = EmptyParams<Command::kGetDump>;
using GetDumpParamsResource = EmptyParamsResource<Command::kGetDump>;
using CheckSignatureParams = EmptyParams<Command::kCheckSignature>;
using CheckSignatureParamsResource =
    EmptyParamsResource<Command::kCheckSignature>;

// The command bytes sent to the reader.
struct TransmitAdapterParams final : CommandParams {
  explicit TransmitAdapterParams(Bytes tx) : tx_bytes(std::move(tx)) {}
  CommandParamsResourcePtr ToResource() const override;
  const Bytes tx_bytes;
};

// {"tx_bytes"}.
struct TransmitAdapterParamsResource final : CommandParamsResource {
  explicit TransmitAdapterParamsResource(std::string tx)
      : tx_bytes(std::move(tx)) {}
  Result<CommandParamsPtr> ToParams() const override;
  OrderedJson ToJson() const override;
  const std::string tx_bytes;
};

// The command bytes sent to the tag.
struct TransmitTagParams final : CommandParams {
  explicit TransmitTagParams(Bytes tx) : tx_bytes(std::move(tx)) {}
  CommandParamsResourcePtr ToResource() const override;
  const Bytes tx_bytes;
};

// {"tx_bytes"}.
struct TransmitTagParamsResource final : CommandParamsResource {
  explicit TransmitTagParamsResource(std::string tx)
      : tx_bytes(std::move(tx)) {}
  Result<CommandParamsPtr> ToParams() const override;
  OrderedJson ToJson() const override;
  const std::string tx_bytes;
};

// The tag's new password.
struct SetPasswordParams final : CommandParams {
  explicit SetPasswordParams(Bytes value) : password(std::move(value)) {}
  CommandParamsResourcePtr ToResource() const override;
  const Bytes password;
};

// {"password"}.
struct SetPasswordParamsResource final : CommandParamsResource {
  explicit SetPasswordParamsResource(std::string value)
      : password(std::move(value)) {}
  Result<CommandParamsPtr> ToParams() const override;
  OrderedJson ToJson() const override;
  const std::string password;
};

// The password to authenticate with.
struct AuthPasswordParams final : CommandParams {
  explicit AuthPasswordParams(Bytes value) : password(std::move(value)) {}
  CommandParamsResourcePtr ToResource() const override;
  const Bytes password;
};

// {"password"}.
struct AuthPasswordParamsResource final : CommandParamsResource {
  explicit AuthPasswordParamsResource(std::string value)
      : password(std::move(value)) {}
  Result<CommandParamsPtr> ToParams() const override;
  OrderedJson ToJson() const override;
  const std::string password;
};

// The NDEF message to write, record by record. A template keeps its records
// as resources, with their placeholders, and renders them per run; its
// `message` is empty. `verify` reads the written pages back.
struct WriteNdefParams final : CommandParams {
  explicit WriteNdefParams(std::vector<ndef::NdefRecord> records,
                           bool verify_after = false)
      : message(std::move(records)), verify(verify_after) {}
  WriteNdefParams(std::vector<ndef::NdefRecordResource> record_templates,
                  bool verify_after)
      : verify(verify_after),
        is_template(true),
        templates(std::move(record_templates)) {}
  CommandParamsResourcePtr ToResource() const override;
  const std::vector<ndef::NdefRecord> message;
  const bool verify = false;
  const bool is_template = false;
  const std::vector<ndef::NdefRecordResource> templates;
};

// {"message"}: record resources, null when there are none; "template" and
// "verify" only when true.
struct WriteNdefParamsResource final : CommandParamsResource {
  explicit WriteNdefParamsResource(
      std::vector<ndef::NdefRecordResource> records, bool is_template = false,
      bool verify_after = false)
      : message(std::move(records)),
        is_template(is_template),
        verify(verify_after) {}
  // A template's placeholders are checked here; the records it renders are
  // checked per run.
  Result<CommandParamsPtr> ToParams() const override;
  OrderedJson ToJson() const override;
  const std::vector<ndef::NdefRecordResource> message;
  const bool is_template = false;
  const bool verify = false;
};

// Formats the tag for NDEF; `verify` reads the empty message back.
struct FormatDefaultParams final : CommandParams {
  explicit FormatDefaultParams(bool verify_after = false)
      : verify(verify_after) {}
  CommandParamsResourcePtr ToResource() const override;
  const bool verify = false;
};

// {} or {"verify": true}.
struct FormatDefaultParamsResource final : CommandParamsResource {
  explicit FormatDefaultParamsResource(bool verify_after = false)
      : verify(verify_after) {}
  Result<CommandParamsPtr> ToParams() const override;
  OrderedJson ToJson() const override;
  const bool verify = false;
};

// The language of the step messages published to the console.
struct SetLocaleParams final : CommandParams {
  explicit SetLocaleParams(Locale value) : locale(value) {}
  CommandParamsResourcePtr ToResource() const override;
  const Locale locale;
};

// {"locale"}: "en" or "ru".
struct SetLocaleParamsResource final : CommandParamsResource {
  explicit SetLocaleParamsResource(std::string value)
      : locale(std::move(value)) {}
  Result<CommandParamsPtr> ToParams() const override;
  OrderedJson ToJson() const override;
  const std::string locale;
};

// Outputs. set_locale has none.
using WriteNdefOutput = EmptyOutput<Command::kWriteNdef>;
using WriteNdefOutputResource = EmptyOutputResource<Command::kWriteNdef>;
using FormatDefaultOutput = EmptyOutput<Command::kFormatDefault>;
using FormatDefaultOutputResource =
    EmptyOutputResource<Command::kFormatDefault>;
using LockPermanentOutput = EmptyOutput<Command::kLockPermanent>;
using LockPermanentOutputResource =
    EmptyOutputResource<Command::kLockPermanent>;
using SetPasswordOutput = EmptyOutput<Command::kSetPassword>;
using SetPasswordOutputResource = EmptyOutputResource<Command::kSetPassword>;
using RemovePasswordOutput = EmptyOutput<Command::kRemovePassword>;
using RemovePasswordOutputResource =
    EmptyOutputResource<Command::kRemovePassword>;

// Whether a trusted key verified the tag's originality signature, and the
// signature (empty when the tag gave none).
struct CheckSignatureOutput final : CommandOutput {
  CheckSignatureOutput(bool is_valid, Bytes value)
      : valid(is_valid), signature(std::move(value)) {}
  CommandOutputResourcePtr ToResource() const override;
  const bool valid;
  const Bytes signature;
};

// {"valid", "signature"}: the signature in Base64.
struct CheckSignatureOutputResource final : CommandOutputResource {
  CheckSignatureOutputResource(bool is_valid, std::string value)
      : valid(is_valid), signature(std::move(value)) {}
  Result<CommandOutputPtr> ToOutput() const override;
  OrderedJson ToJson() const override;
  const bool valid;
  const std::string signature;
};

// The tag the run worked on.
struct GetTagsOutput final : CommandOutput {
  explicit GetTagsOutput(std::vector<Tag> value) : tags(std::move(value)) {}
  CommandOutputResourcePtr ToResource() const override;
  const std::vector<Tag> tags;
};

// {"tags"}: tag resources, null when there are none.
struct GetTagsOutputResource final : CommandOutputResource {
  explicit GetTagsOutputResource(std::vector<TagResource> value)
      : tags(std::move(value)) {}
  Result<CommandOutputPtr> ToOutput() const override;
  OrderedJson ToJson() const override;
  const std::vector<TagResource> tags;
};

// The tag's NDEF message.
struct ReadNdefOutput final : CommandOutput {
  explicit ReadNdefOutput(ndef::Ndef value) : ndef(std::move(value)) {}
  CommandOutputResourcePtr ToResource() const override;
  const ndef::Ndef ndef;
};

// {"ndef"}: the message's resource.
struct ReadNdefOutputResource final : CommandOutputResource {
  explicit ReadNdefOutputResource(ndef::NdefResource value)
      : ndef(std::move(value)) {}
  Result<CommandOutputPtr> ToOutput() const override;
  OrderedJson ToJson() const override;
  const ndef::NdefResource ndef;
};

// The reader's answer.
struct TransmitAdapterOutput final : CommandOutput {
  explicit TransmitAdapterOutput(Bytes rx) : rx_bytes(std::move(rx)) {}
  CommandOutputResourcePtr ToResource() const override;
  const Bytes rx_bytes;
};

// {"rx_bytes"}.
struct TransmitAdapterOutputResource final : CommandOutputResource {
  explicit TransmitAdapterOutputResource(std::string rx)
      : rx_bytes(std::move(rx)) {}
  Result<CommandOutputPtr> ToOutput() const override;
  OrderedJson ToJson() const override;
  const std::string rx_bytes;
};

// The tag's answer.
struct TransmitTagOutput final : CommandOutput {
  explicit TransmitTagOutput(Bytes rx) : rx_bytes(std::move(rx)) {}
  CommandOutputResourcePtr ToResource() const override;
  const Bytes rx_bytes;
};

// {"rx_bytes"}.
struct TransmitTagOutputResource final : CommandOutputResource {
  explicit TransmitTagOutputResource(std::string rx)
      : rx_bytes(std::move(rx)) {}
  Result<CommandOutputPtr> ToOutput() const override;
  OrderedJson ToJson() const override;
  const std::string rx_bytes;
};

// The password acknowledge that the tag answers.
struct AuthPasswordOutput final : CommandOutput {
  explicit AuthPasswordOutput(Bytes value) : ack(std::move(value)) {}
  CommandOutputResourcePtr ToResource() const override;
  const Bytes ack;
};

// {"ack"}.
struct AuthPasswordOutputResource final : CommandOutputResource {
  explicit AuthPasswordOutputResource(std::string value)
      : ack(std::move(value)) {}
  Result<CommandOutputPtr> ToOutput() const override;
  OrderedJson ToJson() const override;
  const std::string ack;
};

// The tag's memory, page by page.
struct GetDumpOutput final : CommandOutput {
  explicit GetDumpOutput(std::vector<PageDump> value)
      : memory_dump(std::move(value)) {}
  CommandOutputResourcePtr ToResource() const override;
  const std::vector<PageDump> memory_dump;
};

// {"memory_dump"}: page resources, null when there are none.
struct GetDumpOutputResource final : CommandOutputResource {
  explicit GetDumpOutputResource(std::vector<PageDumpResource> value)
      : memory_dump(std::move(value)) {}
  Result<CommandOutputPtr> ToOutput() const override;
  OrderedJson ToJson() const override;
  const std::vector<PageDumpResource> memory_dump;
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_COMMANDS_H_
