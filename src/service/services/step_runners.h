// The step runners: each carries out one job step command on a tag (or, for
// transmit_adapter, on its reader) and turns the answer into the step's
// output. None fails loudly: a runner answers whether the step succeeded and
// writes its reason for failing to the debug log.
#ifndef OSTREL_SERVICE_SERVICES_STEP_RUNNERS_H_
#define OSTREL_SERVICE_SERVICES_STEP_RUNNERS_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "ndef/ndef.h"
#include "nfc/core/adapter.h"
#include "nfc/core/tag.h"
#include "nfc/signature/originality_check.h"
#include "service/models/command.h"
#include "service/models/job.h"
#include "service/models/tag.h"

namespace ostrel::service {

struct StepOutcome {
  CommandOutputPtr output;  // null when the step gives none
  bool success = false;
  // Why the step failed, as a sentence for the user; empty when it did not,
  // or when its message key says all.
  std::string error;
};

// What a run brings to its steps beyond the tag.
struct RunContext {
  // What a template step fills in; its uid is the tag's.
  int64_t counter = 1;
  std::string date;
  const nlohmann::json* row = nullptr;
  // The keys that check_signature trusts; null: the maker's published keys.
  const std::vector<nfc::TrustedKey>* trusted_keys = nullptr;
};

// Passwords of NTAG21x tags are four bytes.
inline constexpr size_t kTagPasswordLength = 4;

// The connection to a tag that a job run opens, transmits on and closes: the
// tag's NDEF or NTAG object when it has one, so that its page cache (filled
// by discovery) follows raw commands; else its target.
std::shared_ptr<nfc::NfcTarget> TagConnection(const nfc::Tag& tag);

// The stored tag the run works on; always succeeds.
StepOutcome GetTagsRun(const Tag& tag);
// The command bytes to the reader (control mode); its answer.
StepOutcome TransmitAdapterRun(nfc::NfcAdapter* adapter, ByteView tx_bytes);
// The command bytes to the tag; its answer.
StepOutcome TransmitTagRun(const nfc::Tag& tag, ByteView tx_bytes);
// Writes the records as one NDEF message and, with `verify`, reads the
// written pages back; needs "Ndef".
StepOutcome WriteNdefRun(const nfc::Tag& tag,
                         const std::vector<ndef::NdefRecord>& message,
                         bool verify = false);
// The message read at discovery or last written, without reading the tag
// again; needs "Ndef".
StepOutcome ReadNdefRun(const nfc::Tag& tag);
// Needs "Ndef".
StepOutcome FormatDefaultRun(const nfc::Tag& tag, bool verify = false);
// READ_SIG and the check of the signature over the UID with the trusted keys
// of the tag's family; an invalid signature fails the step, with its output.
// Needs a product that has a signature (NTAG21x, Ultralight EV1).
StepOutcome CheckSignatureRun(const nfc::Tag& tag,
                              const std::vector<nfc::TrustedKey>& keys);
// Makes the tag read-only for good; needs "Ndef".
StepOutcome LockPermanentRun(const nfc::Tag& tag);
// Writes the password, then AUTH0 0: the whole memory from page 0 on is
// under the password; PACK and the access configuration stay. Needs
// "Ntag21x" and a password of four bytes.
StepOutcome SetPasswordRun(const nfc::Tag& tag, ByteView password);
// AUTH0 FFh: no page is protected any more; the password stays on the tag.
// Needs "Ntag21x".
StepOutcome RemovePasswordRun(const nfc::Tag& tag);
// PWD_AUTH; the tag's acknowledge. Needs "Ntag21x" and a password of four
// bytes.
StepOutcome AuthPasswordRun(const nfc::Tag& tag, ByteView password);
// The memory dump of the tag's "Ntag203" or "Ntag21x" technology, the one
// listed later when it has both.
StepOutcome GetDumpRun(const nfc::Tag& tag);

// How a run reaches its tag: through the reader in control mode, when the
// job's first step is transmit_adapter, or through a target-mode connection
// to the tag.
enum class RunMode { kAdapter, kTarget };

// One step carried out in a run's mode: its outcome and message key.
struct StepReport {
  StepOutcome outcome;
  std::string_view message;
};

// Runs `step` in `mode`: in adapter mode only transmit_adapter runs (on
// `adapter`, which may be null when the reader is gone); in target mode a
// tag with neither "Ntag21x" nor "Ntag203" gets "S_TAG_NOT_SUPPORTED", a
// command without a runner "S_TAG_MODE_UNKNOWN_COMMAND".
StepReport RunStep(RunMode mode, const JobStep& step, const nfc::Tag& nfc_tag,
                   const Tag& tag, nfc::NfcAdapter* adapter,
                   const RunContext& context = {});

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_STEP_RUNNERS_H_
