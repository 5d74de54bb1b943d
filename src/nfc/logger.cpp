/*
 * Writes NFC events to the log as blocks of text. Register attaches one handler to the event
 * types, and Handle calls context.Next() before it prints the block for the event, followed by the
 * errors held in the context and in the event. The helpers for targets and tags report whether
 * their subject was there; if not, Handle stops before the errors. Record contents, adapter names
 * and error texts are escaped on the way out.
 */
#include "nfc/logger.h"

#include "base/bytes.h"
#include "base/log_text.h"
#include "ndef/ndef.h"
#include "ndef/record_to_ndef_record.h"
#include "nfc/core/adapter.h"
#include "nfc/core/debug.h"
#include "nfc/core/manager.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"
#include "nfc/tags/ndef_tag.h"
#include "nfc/tags/product_tag.h"
#include "nfc/tags/product_types.h"

namespace ostrel::nfc {
namespace {

// False when the event lacks its target: the block ends there.
bool LogTarget(const Event& event, const char* title) {
  LogPrint("{}\n", title);
  auto target = event.GetTarget();
  if (!target) {
    LogPrint("Target not found in event!");
    return false;
  }
  LogPrint("UID: {}\n", HexSpaced(target->GetUID()));
  std::any atr = target->GetExtras(kAtrExtra);
  // The pointer form of any_cast gives null for an empty value or another type, so the ATR line is
  // then left out.
  if (const Bytes* bytes = std::any_cast<Bytes>(&atr)) {
    LogPrint("ATR: {}\n", HexSpaced(*bytes));
  }
  return true;
}

bool LogTag(const Event& event) {
  LogPrint("[Tag discovery event]\n");
  auto tag = event.GetTag();
  if (!tag) {
    LogPrint("Tag not found in event!");
    return false;
  }
  auto target = tag->GetTarget();
  // A missing target only leaves the UID empty, whereas a missing tag above ends the block.
  LogPrint("UID: {}\n", target ? HexSpaced(target->GetUID()) : "");
  if (tag->HasTech(kProductTechName)) {
    if (auto product = GetProduct(*tag)) {
      LogPrint("Product: {}\n", String(product->Product()));
      LogPrint("Vendor: {}\n", String(product->Vendor()));
    }
  }
  if (tag->HasTech(kNdefTech)) {
    if (auto ndef_tag = GetNdef(*tag)) {
      LogPrint("Access: {}\n",
               ndef_tag->IsReadOnly() ? "Read Only" : "Read and Write");
      const ndef::Message message = ndef_tag->GetCachedNdefMessage();
      for (size_t i = 0; i < message.records.size(); ++i) {
        ndef::NdefRecord record = ndef::RecordToNdefRecord(message.records[i]);
        // Tag text: a record must not end its line or forge another one.
        LogPrint("Record {}: <{}> {}\n", i, ndef::ToString(record.type),
                 EscapeForLog(record.String()));
      }
    }
  }
  return true;
}

// A null manager and an empty list end in the same line. Nothing is returned, so the caller goes
// on to the errors in either case.
void LogAdapters(Context& context, const char* title) {
  LogPrint("{}\n", title);
  AdapterList adapters;
  if (NfcManager* manager = context.manager()) {
    adapters = manager->GetAdapters();
  }
  if (adapters.empty()) {
    LogPrint("Adapters not found\n");
    return;
  }
  for (size_t i = 0; i < adapters.size(); ++i) {
    LogPrint("Adapter {}: {}\n", i, EscapeForLog(adapters[i]->Name()));
  }
}

// "Error #01: <text>" per error, each followed by "     Meta: <meta>\n"
// when it has metadata, like ErrorMsgs::String, with the texts escaped:
// errors may quote what a tag or a reader sent.
std::string ErrorsText(const ErrorMsgs& errors) {
  std::string text;
  for (size_t i = 0; i < errors.size(); ++i) {
    // Numbers start at 1 and are padded to two digits: index 0 prints as #01, index 9 as #10.
    text += fmt::format("Error #{:02d}: {}", i + 1,
                        EscapeLineForLog(errors[i]->Message()));
    if (!errors[i]->GetMeta().empty()) {
      text += fmt::format("     Meta: {}\n",
                          EscapeForLog(DumpJson(errors[i]->GetMeta().value)));
    }
  }
  return text;
}

}  // namespace

void DefaultLogPlugin::Register(NfcManager& manager) {
  // Relies on EventType running from 0 without gaps and on kAdapterRelease being last; a type
  // added after it would not be logged.
  for (int type = 0; type <= static_cast<int>(EventType::kAdapterRelease);
       ++type) {
    // Handle is static, so the registration does not depend on this plugin object staying alive.
    manager.On(static_cast<EventType>(type), &DefaultLogPlugin::Handle);
  }
}

void DefaultLogPlugin::Handle(Context& context) {
  // Runs first so that errors added to the context during this call are in the report below.
  context.Next();
  const Event& event = *context.event();
  // Stays true for manager and adapter events, which have no target or tag to miss.
  bool complete = true;
  switch (event.Name()) {
    case EventType::kManagerStart:
      LogPrint("[NfcManager start event]\n");
      break;
    case EventType::kManagerStop:
      LogPrint("[NfcManager stop event]\n");
      break;
    case EventType::kTargetDiscovery:
      complete = LogTarget(event, "[Target discovery event]");
      break;
    case EventType::kTargetRelease:
      complete = LogTarget(event, "[Target release event]");
      break;
    case EventType::kTagDiscovery:
      complete = LogTag(event);
      break;
    case EventType::kAdapterDiscovery:
      LogAdapters(context, "[Adapter discovery event]");
      break;
    case EventType::kAdapterRelease:
      LogAdapters(context, "[Adapter release event]");
      break;
  }
  if (!complete) return;
  if (!context.errors().empty()) {
    LogPrint("Plugin errors:\n");
    // Passed as an argument and not as the format string, since braces in an error text would
    // otherwise be parsed as placeholders.
    LogPrint("{}", ErrorsText(context.errors()));
  }
  // Kept apart from the plugin errors; one event can print both blocks.
  if (auto errors = event.GetErrors()) {
    LogPrint("Event errors:\n");
    LogPrint("{}", ErrorsText(*errors));
  }
}

std::shared_ptr<NfcPlugin> NewLogPlugin() {
  return std::make_shared<DefaultLogPlugin>();
}

}  // namespace ostrel::nfc
