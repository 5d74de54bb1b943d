#include "nfc/pcsc/pcsc_driver.h"

#include <algorithm>
#include <set>
#include <utility>

#include "nfc/core/adapter.h"
#include "nfc/core/debug.h"
#include "nfc/core/event.h"
#include "nfc/core/target.h"
#include "nfc/pcsc/pcsc_framing.h"

namespace ostrel::nfc {
namespace {

constexpr char kUnaware[] = "Unaware";
constexpr char kPresent[] = "Present";
constexpr char kEmpty[] = "Empty";

using DataPtr = std::shared_ptr<const PcscDriverData>;

bool IsTransparentReader(PcscAdapterType type) {
  return type == PcscAdapterType::kAcr1252 || type == PcscAdapterType::kAcr1255;
}

// Runs `action` when the scope ends unless dismissed.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> action)
      : action_(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (action_) action_();
  }
  void Dismiss() { action_ = nullptr; }

 private:
  std::function<void()> action_;
};

}  // namespace

// One reader-state record of the watch loop with its label. The ATR is the
// last non-empty one the service reported, so after a card leaves the record
// still holds the card's ATR.
struct PcscDriver::WatchRecord {
  PcscReaderState state;
  Bytes atr;
  std::string label;
};

const std::map<PcscDriverType, PcscDriverDef>& PcscDrivers() {
  static const auto* drivers = new std::map<PcscDriverType, PcscDriverDef>{
      {PcscDriverType::kGeneric,
       {kGenericPcscDriverName, {{PcscAdapterType::kGeneric, ".+"}}}},
      {PcscDriverType::kAcs,
       {kAcsPcscDriverName,
        {{PcscAdapterType::kAcr122, "ACR122"},
         {PcscAdapterType::kAcr1252, "ACR1252 1S CL Reader PICC"},
         {PcscAdapterType::kAcr1255, "ACR1255U-J1 PICC"}}}},
  };
  return *drivers;
}

std::shared_ptr<const PcscDriverData> GetPcscDriverData(
    const NfcAdapter& adapter) {
  std::any value = adapter.GetDriverData();
  if (const DataPtr* data = std::any_cast<DataPtr>(&value)) return *data;
  return nullptr;
}

PcscDriver::PcscDriver(PcscDriverType type, std::shared_ptr<PcscApi> api)
    : type_(type), name_(PcscDrivers().at(type).name), api_(std::move(api)) {
  for (const auto& [adapter_type, pattern] : PcscDrivers().at(type).adapters) {
    patterns_.push_back({adapter_type, std::regex(pattern)});
  }
}

PcscDriver::~PcscDriver() = default;

std::string PcscDriver::Name() const { return name_; }

std::optional<AdapterList> PcscDriver::Listed() const {
  std::lock_guard lock(mutex_);
  if (!listed_) return std::nullopt;
  return adapters_;
}

AdapterList PcscDriver::GetAdapters() const {
  if (auto listed = Listed()) return *listed;
  // The watch has not listed the readers yet, and its first pass announces
  // nothing: list them now, so that pass announces what comes after.
  std::lock_guard scan(scan_mutex_);
  if (auto listed = Listed()) return *listed;
  if (auto scanned = ScanLocked()) return *scanned;
  std::lock_guard lock(mutex_);
  return adapters_;
}

Result<AdapterList> PcscDriver::ScanAdapters() {
  std::lock_guard scan(scan_mutex_);
  return ScanLocked();
}

Result<AdapterList> PcscDriver::ScanLocked() const {
  auto context = api_->EstablishContext();
  if (!context) return tl::unexpected(context.error());
  auto readers = api_->ListReaders(*context);
  (void)api_->Release(*context);
  if (!readers) return tl::unexpected(readers.error());

  std::vector<PcscScanResult> found;
  for (const auto& reader : *readers) {
    for (const auto& pattern : patterns_) {
      if (std::regex_search(reader, pattern.regex)) {
        found.push_back({reader, pattern.type});
      }
    }
  }

  // An adapter transmits through its driver, so it holds it unqualified;
  // listing the readers changes nothing else of the driver.
  auto& driver = const_cast<PcscDriver&>(*this);
  std::lock_guard lock(mutex_);
  std::set<std::string> found_names;
  for (const auto& result : found) found_names.insert(result.name);
  AdapterList next;
  std::set<std::string> kept;
  for (const auto& adapter : adapters_) {
    if (found_names.contains(adapter->Name()) &&
        kept.insert(adapter->Name()).second) {
      next.push_back(adapter);
    }
  }
  for (const auto& result : found) {
    // A reader that matches several patterns becomes one adapter, of the
    // first type it matched.
    if (!kept.insert(result.name).second) continue;
    auto data = std::make_shared<const PcscDriverData>(PcscDriverData{
        std::nullopt, std::nullopt, TransmitMode::kNone, result.type});
    next.push_back(std::make_shared<NfcAdapterImpl>(result.name, driver,
                                                    std::any(DataPtr(data))));
  }
  adapters_ = next;
  listed_ = true;
  return next;
}

Status PcscDriver::FindReader(PcscContext context, const std::string& name) {
  auto readers = api_->ListReaders(context);
  if (!readers) return tl::unexpected(readers.error());
  if (readers->empty()) return Fail("PCSC adapters not detected.");
  for (const auto& reader : *readers) {
    if (reader == name) return Ok();
  }
  return Fail("Specified adapter not found");
}

Status PcscDriver::ScanTarget(const std::shared_ptr<NfcAdapter>& adapter) {
  auto context = api_->EstablishContext();
  if (!context) return tl::unexpected(context.error());
  ScopeExit release([&] { (void)api_->Release(*context); });
  if (auto found = FindReader(*context, adapter->Name()); !found) {
    return found;
  }
  auto card = api_->Connect(*context, adapter->Name(), kPcscShareShared,
                            kPcscProtocolAny);
  if (!card) {
    return Fail("Could not make target mode connection. {}",
                card.error().message());
  }
  ScopeExit disconnect([&] { (void)api_->Disconnect(*card, kPcscResetCard); });
  auto answer = api_->Transmit(*card, kGetUidCommand);
  if (!answer) {
    return Fail("Could not get target UID. Error: {}",
                answer.error().message());
  }
  auto uid = UidFromAnswer(*answer);
  if (!uid) {
    return Fail("Could not get target UID. Error: {}", uid.error().message());
  }
  auto atr = api_->Status(*card);
  if (!atr) {
    return Fail("Could not get target ATR. Error: {}", atr.error().message());
  }
  adapter->SetTarget(std::make_shared<Target>(std::move(*uid), adapter,
                                              Extras{{kAtrExtra, *atr}}));
  return Ok();
}

bool PcscDriver::SetWatchContext(PcscContext context) {
  std::lock_guard lock(watch_mutex_);
  if (stop_requested_) {
    (void)api_->Release(context);
    return false;
  }
  context_ = context;
  return true;
}

void PcscDriver::ReleaseWatchContext() {
  std::lock_guard lock(watch_mutex_);
  if (context_) (void)api_->Release(*context_);
  context_.reset();
}

bool PcscDriver::StopRequested() {
  std::lock_guard lock(watch_mutex_);
  return stop_requested_;
}

bool PcscDriver::BeginWait(bool settled) {
  std::lock_guard lock(watch_mutex_);
  if (stop_requested_) return false;
  waiting_ = true;
  watching_ = settled;
  return true;
}

bool PcscDriver::Watching() const {
  std::lock_guard lock(watch_mutex_);
  return watching_;
}

void PcscDriver::EndWait() {
  std::lock_guard lock(watch_mutex_);
  waiting_ = false;
  watch_cv_.notify_all();
}

Status PcscDriver::Start(EventCallback callback) {
  DebugPrint("Driver {}: start event listener\n", name_);
  Status status = Watch(callback);
  {
    std::lock_guard lock(watch_mutex_);
    if (context_) (void)api_->Release(*context_);
    context_.reset();
    // This run has ended, whether the stop made it end or came too late.
    stop_requested_ = false;
    watching_ = false;
  }
  {
    // The next watch starts from what the service lists then.
    std::lock_guard lock(mutex_);
    listed_ = false;
  }
  DebugPrint("Driver {}: exit event listener\n", name_);
  return status;
}

void PcscDriver::Stop() {
  // How long to wait for a cancelled wait to return before cancelling again:
  // the service ignores a cancel that reaches it before the wait has begun.
  constexpr auto kCancelAgain = std::chrono::milliseconds(10);
  std::unique_lock lock(watch_mutex_);
  stop_requested_ = true;
  watch_cv_.notify_all();  // ends a pause between reconnection attempts
  while (waiting_ && context_) {
    (void)api_->Cancel(*context_);
    watch_cv_.wait_for(lock, kCancelAgain, [this] { return !waiting_; });
  }
}

void PcscDriver::LoseReaders(const AdapterList& readers,
                             const EventCallback& callback) {
  for (const auto& adapter : readers) {
    if (auto it = announced_.find(adapter->Name()); it != announced_.end()) {
      std::shared_ptr<NfcTarget> target = std::move(it->second);
      announced_.erase(it);
      DebugPrint("Driver {}: trigger TargetRelease event:\n", name_);
      callback(NewTargetReleaseEvent(target));
    }
    DebugPrint("Driver {}: trigger AdapterRelease event:\n", name_);
    callback(NewAdapterReleaseEvent(adapter));
  }
  announced_.clear();
  std::lock_guard lock(mutex_);
  adapters_.clear();
}

std::optional<PcscContext> PcscDriver::Reconnect() {
  // Between two attempts to reach a service that has gone away.
  constexpr auto kReconnectPause = std::chrono::milliseconds(100);
  ReleaseWatchContext();
  for (;;) {
    if (StopRequested()) return std::nullopt;
    if (auto established = api_->EstablishContext()) {
      // A service on its way down may still hand out a context that it
      // cannot serve.
      if (api_->ListReaders(*established)) {
        if (!SetWatchContext(*established)) return std::nullopt;
        DebugPrint("Driver {}: the smart-card service answers again\n", name_);
        return *established;
      }
      (void)api_->Release(*established);
    }
    std::unique_lock lock(watch_mutex_);
    watch_cv_.wait_for(lock, kReconnectPause,
                       [this] { return stop_requested_; });
  }
}

Status PcscDriver::Watch(const EventCallback& callback) {
  auto established = api_->EstablishContext();
  if (!established) {
    return Fail(
        "Driver {}: exit eventListener. Could not establish context. "
        "Error {}",
        name_, established.error().message());
  }
  PcscContext context = *established;
  if (!SetWatchContext(context)) return Ok();

  auto contains = [](const AdapterList& list, const std::string& name) {
    for (const auto& adapter : list) {
      if (adapter->Name() == name) return true;
    }
    return false;
  };
  std::optional<AdapterList> previous;
  // Set once the service has come back after going away: the readers it
  // lists then are announced, and so are the cards that lie on them.
  bool announce_cards = false;
  // The pseudo-reader's last event state. When it is the only record it
  // waits from there rather than from 0, so a service that reports a change
  // at once for an unknown state cannot make the loop spin without readers.
  std::uint32_t last_pnp_state = 0;
  for (;;) {
    if (StopRequested()) return Ok();
    auto listed = api_->ListReaders(context);
    if (!listed) {
      // The watch context no longer works: the service has stopped, or has
      // restarted and forgotten the context. Nothing it said about readers
      // and cards holds any more, so every reader is reported gone, and
      // whatever the service lists once it answers again is new.
      DebugPrint("Driver {}: lost the smart-card service: {}\n", name_,
                 listed.error().message());
      LoseReaders(previous.value_or(AdapterList()), callback);
      previous = AdapterList();
      announce_cards = true;
      last_pnp_state = 0;
      auto renewed = Reconnect();
      if (!renewed) return Ok();
      context = *renewed;
      continue;
    }
    const std::vector<std::string>& readers = *listed;
    AdapterList adapters;
    {
      std::lock_guard scan(scan_mutex_);
      // The first pass announces nothing, unless someone has read the list
      // before it: then what came since that read is new.
      if (!previous) previous = Listed();
      if (auto scanned = ScanLocked()) adapters = *scanned;
    }

    if (previous) {
      for (const auto& adapter : adapters) {
        if (contains(*previous, adapter->Name())) continue;
        DebugPrint("Driver {}: trigger AdapterDiscovery event:\n", name_);
        callback(NewAdapterDiscoveryEvent(adapter));
      }
      AdapterList gone;
      for (const auto& adapter : *previous) {
        if (!contains(adapters, adapter->Name())) gone.push_back(adapter);
      }
      for (const auto& adapter : gone) {
        // A reader that leaves with a card on it takes the card along.
        if (auto it = announced_.find(adapter->Name());
            it != announced_.end()) {
          std::shared_ptr<NfcTarget> target = std::move(it->second);
          announced_.erase(it);
          DebugPrint("Driver {}: trigger TargetRelease event:\n", name_);
          callback(NewTargetReleaseEvent(target));
        }
        DebugPrint("Driver {}: trigger AdapterRelease event:\n", name_);
        callback(NewAdapterReleaseEvent(adapter));
      }
      if (!previous->empty() && adapters.empty()) {
        ReleaseWatchContext();
        established = api_->EstablishContext();
        if (!established) {
          return Fail(
              "Driver {}: exit eventListener. Could not establish context. "
              "Error {}",
              name_, established.error().message());
        }
        context = *established;
        if (!SetWatchContext(context)) return Ok();
      }
    }
    std::erase_if(announced_, [&](const auto& entry) {
      return !contains(adapters, entry.first);
    });
    previous = adapters;

    std::vector<WatchRecord> records;
    for (const auto& reader : readers) {
      records.push_back({{reader, 0, 0, {}}, {}, kUnaware});
    }
    records.push_back(
        {{kPnpNotification, readers.empty() ? last_pnp_state : 0, 0, {}},
         {},
         ""});

    for (;;) {
      std::vector<PcscReaderState> states;
      states.reserve(records.size());
      for (const auto& record : records) states.push_back(record.state);
      // Every reader's state is known once the service has answered for
      // each; from then on a card laid on a reader is announced.
      const bool settled =
          std::all_of(records.begin(), records.end() - 1,
                      [](const auto& r) { return r.state.current_state != 0; });
      if (!BeginWait(settled)) return Ok();
      auto waited = api_->GetStatusChange(context, states, kPcscInfinite);
      EndWait();
      if (!waited) {
        // A wait that fails on a context that still works, or because of
        // Stop, ends the watch; a dead context is renewed by the outer loop.
        if (StopRequested() || api_->ListReaders(context)) {
          return Fail(
              "Driver {}: exit eventListener. Could not get status change. "
              "Error {}",
              name_, waited.error().message());
        }
        break;
      }
      for (size_t i = 0; i < records.size() && i < states.size(); ++i) {
        records[i].state.event_state = states[i].event_state;
        if (!states[i].atr.empty()) records[i].atr = states[i].atr;
      }

      PcscReaderState& pnp = records.back().state;
      if (pnp.event_state & kPcscStateChanged) {
        if (pnp.current_state != 0 || records.size() == 1) {
          last_pnp_state = pnp.event_state;
          DebugPrint("Driver {}: detected new adapter\n", name_);
          break;
        }
        pnp.current_state = pnp.event_state;
        last_pnp_state = pnp.event_state;
        continue;
      }

      for (size_t i = 0; i + 1 < records.size(); ++i) {
        WatchRecord& record = records[i];
        const std::uint32_t event = record.state.event_state;
        const bool known = record.state.current_state != 0;
        for (const auto& adapter : adapters) {
          if (adapter->Name() != record.state.reader) continue;
          if ((event & kPcscStatePresent) && record.atr.size() > 2 &&
              record.label != kPresent) {
            if (!known && !announce_cards) {
              // The card lay there when the records were built.
              record.label = kPresent;
            } else {
              DebugPrint("Driver {}: detect target in reader {}: {}\n", name_,
                         record.state.reader, kPresent);
              if (auto scan = ScanTarget(adapter); !scan) {
                // Not counted as present, so its leaving is not reported and
                // the next change of the reader scans it again.
                record.label = kEmpty;
                DebugPrint(
                    "Driver {}: could not discovery target to emit event: "
                    "{}\n",
                    name_, scan.error().message());
              } else {
                record.label = kPresent;
                auto target = adapter->GetTarget();
                announced_[adapter->Name()] = target;
                DebugPrint("Driver {}: trigger TargetDiscovery event\n", name_);
                DebugPrint("Target {}\n",
                           target ? HexSpaced(target->GetUID()) : "");
                callback(NewTargetDiscoveryEvent(target));
              }
            }
          }
          if ((event & kPcscStateEmpty) && record.label != kEmpty &&
              (record.atr.size() > 2 || announced_.contains(adapter->Name()))) {
            record.label = kEmpty;
            // A card announced before the records were rebuilt that has left
            // meanwhile is released now, or its release would be lost.
            if (known || announced_.contains(adapter->Name())) {
              std::shared_ptr<NfcTarget> target;
              if (auto it = announced_.find(adapter->Name());
                  it != announced_.end()) {
                target = std::move(it->second);
                announced_.erase(it);
              }
              DebugPrint("Driver {}: trigger TargetRelease event:\n", name_);
              callback(NewTargetReleaseEvent(target));
            }
          }
        }
        record.state.current_state = event;
      }
      // Cards that lay on the readers when the service came back have been
      // looked at.
      announce_cards = false;
    }
  }
}

Status PcscDriver::OpenSession(const PcscCard& card) {
  struct Step {
    const char* what;
    ByteView bytes;
  };
  const Step steps[] = {
      {"transparent session", kStartTransparentSession},
      {"RF field on", kTurnRfFieldOn},
      {"switch to ISO14443-3 Type A", kSwitchToIso14443TypeA3},
  };
  for (const auto& step : steps) {
    DebugPrint("Transmit {} bytes: {}\n", step.what, HexSpaced(step.bytes));
    auto answer = api_->Transmit(card, step.bytes);
    if (!answer) return tl::unexpected(answer.error());
    DebugPrint("Get response: {}\n", HexSpaced(*answer));
    if (auto checked = CheckTransparentAnswer(*answer); !checked) {
      return checked;
    }
  }
  return Ok();
}

Status PcscDriver::Initialize(NfcAdapter& adapter, TransmitMode mode) {
  DebugPrint("Initialize adapter in driver\n");
  DataPtr previous = GetPcscDriverData(adapter);
  const PcscAdapterType adapter_type =
      previous ? previous->adapter_type : PcscAdapterType::kGeneric;
  // A connection still open from an earlier Initialize is ended first, so
  // its handles are not lost.
  if (previous && (previous->context || previous->connection)) Close(adapter);

  auto established = api_->EstablishContext();
  if (!established) return tl::unexpected(established.error());
  const PcscContext context = *established;
  std::optional<PcscCard> card;
  ScopeExit cleanup([&] {
    if (card) (void)api_->Disconnect(*card, kPcscResetCard);
    (void)api_->Release(context);
  });
  if (auto found = FindReader(context, adapter.Name()); !found) return found;

  switch (mode) {
    case TransmitMode::kTargetMode:
    case TransmitMode::kDirectMode: {
      auto connected = api_->Connect(context, adapter.Name(), kPcscShareShared,
                                     kPcscProtocolAny);
      if (!connected) {
        return Fail("Could not make target mode connection. {}",
                    connected.error().message());
      }
      card = *connected;
      auto answer = api_->Transmit(*card, kGetUidCommand);
      if (!answer) {
        return Fail("Could not get target UID. {}", answer.error().message());
      }
      DebugPrint("Response for tag UID: {}", HexSpaced(*answer));
      auto uid = UidFromAnswer(*answer);
      if (!uid) {
        return Fail("Could not get target UID. {}", uid.error().message());
      }
      auto target = adapter.GetTarget();
      if (!target || target->GetUID() != *uid) {
        return Fail("Target UID mismatch. please, discover target first");
      }
      if (mode == TransmitMode::kTargetMode &&
          IsTransparentReader(adapter_type)) {
        if (auto session = OpenSession(*card); !session) return session;
      }
      break;
    }
    case TransmitMode::kControlMode: {
      auto connected = api_->Connect(context, adapter.Name(), kPcscShareDirect,
                                     kPcscProtocolNone);
      if (!connected) {
        return Fail("Could not make direct mode connection. {}",
                    connected.error().message());
      }
      card = *connected;
      break;
    }
    default:
      return Fail("Wrong connection mode parameter");
  }

  cleanup.Dismiss();
  adapter.SetDriverData(DataPtr(std::make_shared<const PcscDriverData>(
      PcscDriverData{context, card, mode, adapter_type})));
  return Ok();
}

Result<Bytes> PcscDriver::Transmit(NfcAdapter& adapter, ByteView bytes) {
  DataPtr data = GetPcscDriverData(adapter);
  if (!data) {
    return Fail("Could not transceive bytes - driver data not set in adapter");
  }
  switch (data->mode) {
    case TransmitMode::kControlMode: {
      if (!data->connection) {
        return Fail("Could not transceive bytes - target not set");
      }
      DebugPrint("Transmit Control Command: {}\n", HexSpaced(bytes));
      auto answer =
          api_->Control(*data->connection, kPcscEscapeControlCode, bytes);
      if (!answer) return tl::unexpected(answer.error());
      DebugPrint("Get response: {}\n", HexSpaced(*answer));
      return answer;
    }
    case TransmitMode::kDirectMode: {
      if (!data->connection) {
        return Fail("Could not transceive bytes - target not set");
      }
      DebugPrint("Transmit Direct Command: {}\n", HexForLogApdu(bytes));
      auto answer = api_->Transmit(*data->connection, bytes);
      if (!answer) return tl::unexpected(answer.error());
      DebugPrint("Get response: {}\n", HexSpaced(*answer));
      return answer;
    }
    case TransmitMode::kTargetMode:
      break;
    default:
      return Fail("Wrong transmit mode {}", static_cast<int>(data->mode));
  }

  if (type_ == PcscDriverType::kGeneric) {
    return Fail("Not supported mode by driver");
  }
  if (type_ != PcscDriverType::kAcs) return Fail("Not supported driver type");
  if (!data->connection) {
    return Fail("Could not transceive bytes - target not set");
  }
  DebugPrint("Transmit Target Command: {}\n", HexForLog(bytes, bytes));
  switch (data->adapter_type) {
    case PcscAdapterType::kAcr122: {
      auto frame = Acr122Frame(bytes);
      if (!frame) return frame;
      DebugPrint("Transmit InCommunicateThru command bytes {}",
                 HexForLog(bytes, *frame));
      auto answer = api_->Transmit(*data->connection, *frame);
      if (!answer) return tl::unexpected(answer.error());
      DebugPrint("Get response: {}\n", HexSpaced(*answer));
      return Acr122Unframe(*answer);
    }
    case PcscAdapterType::kAcr1252:
    case PcscAdapterType::kAcr1255: {
      auto frame = TransparentFrame(bytes);
      if (!frame) return frame;
      DebugPrint("Transmit transparent exchange command bytes: {}",
                 HexForLog(bytes, *frame));
      auto answer = api_->Transmit(*data->connection, *frame);
      if (!answer) return tl::unexpected(answer.error());
      DebugPrint("Get response: {}\n", HexSpaced(*answer));
      return TransparentUnframe(*answer);
    }
    default:
      return Fail("Not supported adapter type {}",
                  static_cast<int>(data->adapter_type));
  }
}

void PcscDriver::Close(NfcAdapter& adapter) {
  DebugPrint("Close adapter {}\n", adapter.Name());
  DataPtr data = GetPcscDriverData(adapter);
  if (!data) return;
  if (data->connection) {
    if (data->mode == TransmitMode::kTargetMode &&
        IsTransparentReader(data->adapter_type)) {
      (void)api_->Transmit(*data->connection, kEndTransparentSession);
    }
    (void)api_->Disconnect(*data->connection, kPcscResetCard);
  }
  if (data->context) (void)api_->Release(*data->context);
  adapter.SetDriverData(DataPtr(std::make_shared<const PcscDriverData>(
      PcscDriverData{std::nullopt, std::nullopt, TransmitMode::kNone,
                     data->adapter_type})));
}

std::shared_ptr<PcscDriver> NewGenericPcscDriver(std::shared_ptr<PcscApi> api) {
  return std::make_shared<PcscDriver>(PcscDriverType::kGeneric, std::move(api));
}

std::shared_ptr<PcscDriver> NewAcsPcscDriver(std::shared_ptr<PcscApi> api) {
  return std::make_shared<PcscDriver>(PcscDriverType::kAcs, std::move(api));
}

}  // namespace ostrel::nfc
