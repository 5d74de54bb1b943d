#include "nfc/pcsc/pcsc_driver.h"

#include <algorithm>
#include <chrono>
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

using Clock = std::chrono::steady_clock;
using DataPtr = std::shared_ptr<const PcscDriverData>;

// The watch's recovery of what the service lost sight of. A reader that went
// empty without the service counting a card event (a reset or a command that
// failed as its card left made it so, not the service's own poll, which still
// sees a card) is probed after kProbePause, longer than that poll takes, and
// again while its count stays, at most kProbes times. A card present whose
// scan failed is scanned again after kRescanPause, at most kRescans times.
constexpr auto kProbePause = std::chrono::milliseconds(500);
constexpr int kProbes = 6;
constexpr auto kRescanPause = std::chrono::milliseconds(250);
constexpr int kRescans = 8;
// A visit whose connection broke while the service still reports its card
// (see TakeLost) is noticed within kLostCheck; its reader is scanned again
// after kProbePause, at most kRelays times until the service counts a card
// event there.
constexpr auto kLostCheck = std::chrono::milliseconds(250);
constexpr int kRelays = 2;

// The service's count of card events on a reader, in the high half of its
// event state.
std::uint32_t CardEvents(std::uint32_t state) { return state >> 16; }

// The card events counted from one state to the next. pcscd sets a reader's
// state a moment before it counts the event, so a state read in between
// lags one event behind.
std::uint32_t CardEventsSince(std::uint32_t before, std::uint32_t now) {
  return (CardEvents(now) - CardEvents(before)) & 0xFFFF;
}

bool IsTransparentReader(PcscAdapterType type) {
  return type == PcscAdapterType::kAcr1252 || type == PcscAdapterType::kAcr1255;
}

// Type 2 and NTAG commands that, answered, leave the tag as they found it
// (READ, WRITE, FAST_READ, GET_VERSION, READ_SIG, READ_CNT): after them the
// card need not be reset. Any other command (PWD_AUTH, SECTOR SELECT, raw
// commands) may leave it authenticated, in another sector or halted.
bool LeavesTheTagAsItWas(ByteView command) {
  if (command.empty()) return false;
  switch (command[0]) {
    case 0x30:
    case 0xA2:
    case 0x3A:
    case 0x60:
    case 0x3C:
    case 0x39:
      return true;
    default:
      return false;
  }
}

// A tag's refusal: one byte whose low four bits are not the ACK (0A). A
// refusing tag goes idle until it is selected again.
bool IsRefusal(ByteView answer) {
  return answer.size() == 1 && (answer[0] & 0x0F) != 0x0A;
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

bool Contains(const AdapterList& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const auto& adapter) {
    return adapter->Name() == name;
  });
}

// The adapter of reader `name` in `adapters` (the last one, were there
// several), or null.
std::shared_ptr<NfcAdapter> AdapterOf(const AdapterList& adapters,
                                      const std::string& name) {
  std::shared_ptr<NfcAdapter> found;
  for (const auto& adapter : adapters) {
    if (adapter->Name() == name) found = adapter;
  }
  return found;
}

}  // namespace

// One reader-state record of the watch loop with its label. The ATR is the
// last non-empty one the service reported, so after a card leaves the record
// still holds the card's ATR.
struct PcscDriver::WatchRecord {
  PcscReaderState state;
  Bytes atr;
  std::string label;
  // Recovery (see kProbePause): when to probe the reader, how often it was,
  // and the service's count of card events when it went empty.
  std::optional<Clock::time_point> probe_at;
  int probes = 0;
  std::uint32_t probe_events = 0;
  // When to scan a present card again whose scan failed, and how often it
  // was.
  std::optional<Clock::time_point> rescan_at;
  int rescans = 0;
  // Scans after a visit whose connection broke (kRelays) since the service
  // last counted a card event.
  int relays = 0;
};

// The watch loop's state across its passes. A pass lasts while the service
// lists the same readers; it has an adapter and a reader-state record of each
// reader, the pseudo-reader's record last.
struct PcscDriver::WatchState {
  PcscContext context;
  // The adapters of the last pass; none before the first one.
  std::optional<AdapterList> previous{};
  // Set once the service has come back after going away: the readers it
  // lists then are announced, and so are the cards that lie on them.
  bool announce_cards = false;
  // The pseudo-reader's last event state. When it is the only record it
  // waits from there rather than from 0, so a service that reports a change
  // at once for an unknown state cannot make the loop spin without readers.
  std::uint32_t last_pnp_state = 0;
  AdapterList adapters{};
  std::vector<WatchRecord> records{};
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

PcscDriver::~PcscDriver() { DropAllKept(); }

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

Status PcscDriver::ScanTarget(const std::shared_ptr<NfcAdapter>& adapter,
                              bool keep_connection) {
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
  // Reading the UID changes nothing on the card: it is left as it is.
  ScopeExit disconnect([&] { (void)api_->Disconnect(*card, kPcscLeaveCard); });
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
  auto target = std::make_shared<Target>(std::move(*uid), adapter,
                                         Extras{{kAtrExtra, *atr}});
  adapter->SetTarget(target);
  if (keep_connection) {
    disconnect.Dismiss();
    release.Dismiss();
    Keep(adapter->Name(), Kept{target, *context, *card});
  }
  return Ok();
}

void PcscDriver::Keep(const std::string& name, Kept kept) {
  std::optional<Kept> before;
  {
    std::lock_guard lock(kept_mutex_);
    if (auto it = kept_.find(name); it != kept_.end()) {
      before = std::move(it->second);
    }
    kept_[name] = std::move(kept);
  }
  if (before) CloseKept(*before);
}

std::optional<PcscDriver::Kept> PcscDriver::TakeKept(
    const std::string& name, const std::shared_ptr<NfcTarget>& target) {
  std::optional<Kept> kept;
  {
    std::lock_guard lock(kept_mutex_);
    auto it = kept_.find(name);
    if (it == kept_.end()) return std::nullopt;
    kept = std::move(it->second);
    kept_.erase(it);
  }
  if (target && kept->target == target) return kept;
  CloseKept(*kept);
  return std::nullopt;
}

void PcscDriver::DropKept(const std::string& name) {
  std::optional<Kept> kept;
  {
    std::lock_guard lock(kept_mutex_);
    auto it = kept_.find(name);
    if (it == kept_.end()) return;
    kept = std::move(it->second);
    kept_.erase(it);
  }
  CloseKept(*kept);
}

void PcscDriver::DropAllKept() {
  std::map<std::string, Kept> all;
  {
    std::lock_guard lock(kept_mutex_);
    all.swap(kept_);
  }
  for (const auto& entry : all) CloseKept(entry.second);
}

void PcscDriver::CloseKept(const Kept& kept) {
  (void)api_->Disconnect(kept.card, kPcscLeaveCard);
  (void)api_->Release(kept.context);
}

bool PcscDriver::VisitsUnderWay(const AdapterList& adapters) {
  {
    std::lock_guard lock(kept_mutex_);
    if (!kept_.empty() || !lost_.empty()) return true;
  }
  return std::any_of(adapters.begin(), adapters.end(), [](const auto& adapter) {
    auto data = GetPcscDriverData(*adapter);
    return data && data->connection && data->mode != TransmitMode::kControlMode;
  });
}

std::set<std::string> PcscDriver::TakeLost() {
  std::lock_guard lock(kept_mutex_);
  return std::exchange(lost_, {});
}

void PcscDriver::ProbeReader(PcscContext context, const std::string& reader) {
  DebugPrint("Driver {}: probe reader {}\n", name_, reader);
  auto card =
      api_->Connect(context, reader, kPcscShareDirect, kPcscProtocolNone);
  if (!card) return;
  // A reset of an empty reader sends nothing: the service looks first.
  (void)api_->Disconnect(*card, kPcscResetCard);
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
  // The cards it kept a connection for may have gone unseen from now on.
  DropAllKept();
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
  for (const auto& adapter : readers) WithdrawReader(adapter, callback);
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

Result<std::optional<PcscContext>> PcscDriver::OpenWatchContext() {
  auto established = api_->EstablishContext();
  if (!established) {
    return Fail(
        "Driver {}: exit eventListener. Could not establish context. "
        "Error {}",
        name_, established.error().message());
  }
  if (!SetWatchContext(*established)) return std::optional<PcscContext>();
  return *established;
}

bool PcscDriver::RecoverService(WatchState& watch, const ostrel::Error& error,
                                const EventCallback& callback) {
  DebugPrint("Driver {}: lost the smart-card service: {}\n", name_,
             error.message());
  LoseReaders(watch.previous.value_or(AdapterList()), callback);
  watch.previous = AdapterList();
  watch.announce_cards = true;
  watch.last_pnp_state = 0;
  auto renewed = Reconnect();
  if (!renewed) return false;
  watch.context = *renewed;
  return true;
}

void PcscDriver::ListAdapters(WatchState& watch) {
  watch.adapters.clear();
  std::lock_guard scan(scan_mutex_);
  // The first pass announces nothing, unless someone has read the list
  // before it: then what came since that read is new.
  if (!watch.previous) watch.previous = Listed();
  if (auto scanned = ScanLocked()) watch.adapters = *scanned;
}

bool PcscDriver::ReportReaders(const WatchState& watch,
                               const EventCallback& callback) {
  if (!watch.previous) return false;
  const AdapterList& previous = *watch.previous;
  for (const auto& adapter : watch.adapters) {
    if (Contains(previous, adapter->Name())) continue;
    DebugPrint("Driver {}: trigger AdapterDiscovery event:\n", name_);
    callback(NewAdapterDiscoveryEvent(adapter));
  }
  AdapterList gone;
  for (const auto& adapter : previous) {
    if (!Contains(watch.adapters, adapter->Name())) gone.push_back(adapter);
  }
  for (const auto& adapter : gone) WithdrawReader(adapter, callback);
  return !previous.empty() && watch.adapters.empty();
}

void PcscDriver::WithdrawReader(const std::shared_ptr<NfcAdapter>& adapter,
                                const EventCallback& callback) {
  DropKept(adapter->Name());
  // A reader that leaves with a card on it takes the card along.
  if (auto it = announced_.find(adapter->Name()); it != announced_.end()) {
    std::shared_ptr<NfcTarget> target = std::move(it->second);
    announced_.erase(it);
    DebugPrint("Driver {}: trigger TargetRelease event:\n", name_);
    callback(NewTargetReleaseEvent(target));
  }
  DebugPrint("Driver {}: trigger AdapterRelease event:\n", name_);
  callback(NewAdapterReleaseEvent(adapter));
}

void PcscDriver::BeginPass(WatchState& watch,
                           const std::vector<std::string>& readers) {
  std::erase_if(announced_, [&](const auto& entry) {
    return !Contains(watch.adapters, entry.first);
  });
  watch.previous = watch.adapters;
  watch.records = std::vector<WatchRecord>(readers.size() + 1);
  for (size_t i = 0; i < readers.size(); ++i) {
    watch.records[i].state.reader = readers[i];
    watch.records[i].label = kUnaware;
  }
  watch.records.back().state.reader = kPnpNotification;
  watch.records.back().state.current_state =
      readers.empty() ? watch.last_pnp_state : 0;
}

bool PcscDriver::Settled(const std::vector<WatchRecord>& records) {
  // Every reader's state is known once the service has answered for each;
  // from then on a card laid on a reader is announced.
  return std::all_of(records.begin(), records.end() - 1,
                     [](const auto& r) { return r.state.current_state != 0; });
}

std::uint32_t PcscDriver::WaitTimeout(const WatchState& watch) {
  // The wait ends in time for the next probe or scan that is due, and, while
  // a card is announced or a card's connection is open or kept, often enough
  // to learn of a visit whose card went. An announced card counts even with
  // no connection open now: a visit may open one after this wait began and
  // lose it before the wait would end.
  std::optional<Clock::time_point> due;
  bool announced = false;
  for (const auto& record : watch.records) {
    for (const auto& at : {record.probe_at, record.rescan_at}) {
      if (at && (!due || *at < *due)) due = at;
    }
    announced = announced || record.label == kPresent;
  }
  if (announced || VisitsUnderWay(watch.adapters)) {
    const auto check = Clock::now() + kLostCheck;
    if (!due || check < *due) due = check;
  }
  if (!due) return kPcscInfinite;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
  return static_cast<std::uint32_t>(
      std::max<long long>(0, static_cast<long long>(left.count())));
}

Result<bool> PcscDriver::WaitForChanges(WatchState& watch) {
  std::vector<PcscReaderState> states;
  states.reserve(watch.records.size());
  for (const auto& record : watch.records) states.push_back(record.state);
  const bool settled = Settled(watch.records);
  const std::uint32_t timeout = WaitTimeout(watch);
  if (!BeginWait(settled)) return false;
  auto waited = api_->GetStatusChange(watch.context, states, timeout);
  EndWait();
  if (!waited) return Fail(waited.error());
  for (size_t i = 0; i < watch.records.size() && i < states.size(); ++i) {
    watch.records[i].state.event_state = states[i].event_state;
    if (!states[i].atr.empty()) watch.records[i].atr = states[i].atr;
  }
  return true;
}

bool PcscDriver::ReleaseCard(const std::shared_ptr<NfcAdapter>& adapter,
                             const EventCallback& callback) {
  auto it = announced_.find(adapter->Name());
  if (it == announced_.end()) return false;
  std::shared_ptr<NfcTarget> target = std::move(it->second);
  announced_.erase(it);
  DropKept(adapter->Name());
  DebugPrint("Driver {}: trigger TargetRelease event:\n", name_);
  callback(NewTargetReleaseEvent(target));
  return true;
}

void PcscDriver::DiscoverCard(WatchRecord& record,
                              const std::shared_ptr<NfcAdapter>& adapter,
                              const EventCallback& callback) {
  DebugPrint("Driver {}: detect target in reader {}: {}\n", name_,
             record.state.reader, kPresent);
  if (auto scan = ScanTarget(adapter, true); !scan) {
    record.label = kEmpty;
    DebugPrint("Driver {}: could not discovery target to emit event: {}\n",
               name_, scan.error().message());
    record.rescan_at.reset();
    if (record.rescans++ < kRescans) {
      record.rescan_at = Clock::now() + kRescanPause;
    }
    return;
  }
  ReleaseCard(adapter, callback);
  record.label = kPresent;
  record.rescan_at.reset();
  record.rescans = 0;
  record.probe_at.reset();
  auto target = adapter->GetTarget();
  announced_[adapter->Name()] = target;
  DebugPrint("Driver {}: trigger TargetDiscovery event\n", name_);
  DebugPrint("Target {}\n", target ? HexSpaced(target->GetUID()) : "");
  callback(NewTargetDiscoveryEvent(target));
}

void PcscDriver::TakeCardEvents(WatchState& watch,
                                const EventCallback& callback) {
  for (size_t i = 0; i + 1 < watch.records.size(); ++i) {
    WatchRecord& record = watch.records[i];
    const std::uint32_t event = record.state.event_state;
    const bool known = record.state.current_state != 0;
    // A wait that ended for another reader, or for a probe or a scan that is
    // due, changes nothing here.
    const bool changed = (event & ~kPcscStateChanged) !=
                         (record.state.current_state & ~kPcscStateChanged);
    const std::uint32_t counted =
        known ? CardEventsSince(record.state.current_state, event) : 0;
    if (counted) record.relays = 0;
    const auto adapter = AdapterOf(watch.adapters, record.state.reader);
    if (adapter && changed) {
      if (event & kPcscStatePresent) {
        AnnounceCard(record, adapter, counted, watch.announce_cards, callback);
      }
      if (event & kPcscStateEmpty) {
        WithdrawCard(record, adapter, counted, callback);
      }
    }
    if (event & kPcscStatePresent) record.probe_at.reset();
    if (!(event & kPcscStatePresent)) record.rescan_at.reset();
    record.state.current_state = event;
  }
  // Cards that lay on the readers when the service came back have been
  // looked at.
  watch.announce_cards = false;
}

void PcscDriver::AnnounceCard(WatchRecord& record,
                              const std::shared_ptr<NfcAdapter>& adapter,
                              std::uint32_t counted, bool announce_cards,
                              const EventCallback& callback) {
  // Still present, but the service has counted a card leaving and one coming
  // since: the card announced has gone, another is here. One event only is
  // the count catching up with a state read early.
  if (record.label == kPresent && counted >= 2) record.label = kEmpty;
  if (record.atr.size() <= 2 || record.label == kPresent) return;
  if (record.state.current_state == 0 && !announce_cards) {
    // The card lay there when the records were built.
    record.label = kPresent;
    return;
  }
  record.rescans = 0;
  DiscoverCard(record, adapter, callback);
}

void PcscDriver::WithdrawCard(WatchRecord& record,
                              const std::shared_ptr<NfcAdapter>& adapter,
                              std::uint32_t counted,
                              const EventCallback& callback) {
  const bool known = record.state.current_state != 0;
  const bool owed = announced_.contains(adapter->Name());
  if (!owed && (record.label == kEmpty || record.atr.size() <= 2)) return;
  record.label = kEmpty;
  // A card announced before the records were rebuilt that has left
  // meanwhile is released now, or its release would be lost.
  if (known || owed) {
    if (!ReleaseCard(adapter, callback)) {
      DebugPrint("Driver {}: trigger TargetRelease event:\n", name_);
      callback(NewTargetReleaseEvent(nullptr));
    }
  }
  // Empty without a card event of the service's own poll: it may still see
  // a card there, and then reports none that comes.
  if (known && !counted) {
    record.probe_at = Clock::now() + kProbePause;
    record.probes = 0;
    record.probe_events = CardEvents(record.state.event_state);
  }
}

void PcscDriver::RelayLostVisits(std::vector<WatchRecord>& records) {
  for (const std::string& reader : TakeLost()) {
    for (size_t i = 0; i + 1 < records.size(); ++i) {
      WatchRecord& record = records[i];
      if (record.state.reader != reader || record.label != kPresent ||
          !(record.state.current_state & kPcscStatePresent) ||
          record.relays >= kRelays) {
        continue;
      }
      ++record.relays;
      record.label = kEmpty;  // its release is still owed
      record.rescans = 0;
      record.rescan_at = Clock::now() + kProbePause;
    }
  }
}

void PcscDriver::RunDueRecoveries(WatchState& watch,
                                  const EventCallback& callback) {
  const auto now = Clock::now();
  for (size_t i = 0; i + 1 < watch.records.size(); ++i) {
    WatchRecord& record = watch.records[i];
    const std::uint32_t state = record.state.current_state;
    if (record.rescan_at && *record.rescan_at <= now) {
      record.rescan_at.reset();
      const auto adapter = AdapterOf(watch.adapters, record.state.reader);
      if (adapter && (state & kPcscStatePresent) && record.atr.size() > 2 &&
          record.label != kPresent) {
        DiscoverCard(record, adapter, callback);
      }
    }
    if (record.probe_at && *record.probe_at <= now) {
      record.probe_at.reset();
      // Once the service has counted the card leaving, or sees a card, what
      // it reports holds.
      if ((state & kPcscStateEmpty) &&
          CardEvents(state) == record.probe_events) {
        ProbeReader(watch.context, record.state.reader);
        if (++record.probes < kProbes) record.probe_at = now + kProbePause;
      }
    }
  }
}

std::optional<Status> PcscDriver::WatchReaders(WatchState& watch,
                                               const EventCallback& callback) {
  for (;;) {
    auto waited = WaitForChanges(watch);
    if (!waited) {
      // A wait that fails on a context that still works, or because of Stop,
      // ends the watch; a dead context is renewed by the outer loop.
      if (StopRequested() || api_->ListReaders(watch.context)) {
        return Fail(
            "Driver {}: exit eventListener. Could not get status change. "
            "Error {}",
            name_, waited.error().message());
      }
      return std::nullopt;
    }
    if (!*waited) return Ok();

    PcscReaderState& pnp = watch.records.back().state;
    if (pnp.event_state & kPcscStateChanged) {
      watch.last_pnp_state = pnp.event_state;
      if (pnp.current_state != 0 || watch.records.size() == 1) {
        DebugPrint("Driver {}: detected new adapter\n", name_);
        return std::nullopt;
      }
      // The first answer for the pseudo-reader only makes its state known.
      pnp.current_state = pnp.event_state;
      continue;
    }

    TakeCardEvents(watch, callback);
    // A visit whose connection broke as its card went, while the service
    // still reports the reader as it was: it may have missed the card leaving
    // and another (or the same) coming, so the reader is scanned directly,
    // after the service's own poll has had its turn.
    RelayLostVisits(watch.records);
    RunDueRecoveries(watch, callback);
  }
}

Status PcscDriver::Watch(const EventCallback& callback) {
  auto opened = OpenWatchContext();
  if (!opened) return Fail(opened.error());
  if (!*opened) return Ok();
  WatchState watch{.context = **opened};
  for (;;) {
    if (StopRequested()) return Ok();
    auto readers = api_->ListReaders(watch.context);
    if (!readers) {
      // The watch context no longer works: the service has stopped, or has
      // restarted and forgotten the context. Nothing it said about readers
      // and cards holds any more, so every reader is reported gone, and
      // whatever the service lists once it answers again is new.
      if (!RecoverService(watch, readers.error(), callback)) return Ok();
      continue;
    }
    ListAdapters(watch);
    if (ReportReaders(watch, callback)) {
      // The last reader has gone: the watch goes on with a new context.
      ReleaseWatchContext();
      auto renewed = OpenWatchContext();
      if (!renewed) return Fail(renewed.error());
      if (!*renewed) return Ok();
      watch.context = **renewed;
    }
    BeginPass(watch, *readers);
    if (auto end = WatchReaders(watch, callback)) return *end;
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
  const std::shared_ptr<NfcTarget> target = adapter.GetTarget();
  // Another user of the open connection to the adapter's card joins it.
  if (mode == TransmitMode::kTargetMode && previous &&
      previous->mode == TransmitMode::kTargetMode && previous->connection &&
      !previous->lost && target && previous->target == target) {
    auto joined = std::make_shared<PcscDriverData>(*previous);
    ++joined->users;
    adapter.SetDriverData(DataPtr(std::move(joined)));
    DebugPrint("Join the open connection to target {}\n",
               HexSpaced(target->GetUID()));
    return Ok();
  }
  // A connection still open from an earlier Initialize is ended first, so
  // its handles are not lost.
  if (previous && (previous->context || previous->connection)) Close(adapter);

  const bool card_mode =
      mode == TransmitMode::kTargetMode || mode == TransmitMode::kDirectMode;
  // The scan of this card kept its connection: the card's UID was read on
  // it, so it needs no checking again.
  std::optional<Kept> kept;
  if (card_mode) kept = TakeKept(adapter.Name(), target);
  PcscContext context = 0;
  std::optional<PcscCard> card;
  if (kept) {
    DebugPrint("Take over the scan's connection to target {}\n",
               HexSpaced(target->GetUID()));
    context = kept->context;
    card = kept->card;
  } else {
    auto established = api_->EstablishContext();
    if (!established) return tl::unexpected(established.error());
    context = *established;
  }
  // Until the connection is set up only the UID and the session commands
  // have been sent: they change nothing on the card, which is left as it is.
  ScopeExit cleanup([&] {
    if (card) (void)api_->Disconnect(*card, kPcscLeaveCard);
    (void)api_->Release(context);
  });
  if (!kept) {
    if (auto found = FindReader(context, adapter.Name()); !found) return found;
    switch (mode) {
      case TransmitMode::kTargetMode:
      case TransmitMode::kDirectMode: {
        auto connected = api_->Connect(context, adapter.Name(),
                                       kPcscShareShared, kPcscProtocolAny);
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
        if (!target || target->GetUID() != *uid) {
          return Fail("Target UID mismatch. please, discover target first");
        }
        break;
      }
      case TransmitMode::kControlMode: {
        auto connected = api_->Connect(context, adapter.Name(),
                                       kPcscShareDirect, kPcscProtocolNone);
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
  }
  if (mode == TransmitMode::kTargetMode && IsTransparentReader(adapter_type)) {
    if (auto session = OpenSession(*card); !session) return session;
  }

  cleanup.Dismiss();
  auto data = std::make_shared<PcscDriverData>();
  data->context = context;
  data->connection = card;
  data->mode = mode;
  data->adapter_type = adapter_type;
  if (card_mode) data->target = target;
  data->users = 1;
  adapter.SetDriverData(DataPtr(std::move(data)));
  return Ok();
}

Result<Bytes> PcscDriver::Transmit(NfcAdapter& adapter, ByteView bytes) {
  DataPtr data = GetPcscDriverData(adapter);
  if (!data) {
    return Fail("Could not transceive bytes - driver data not set in adapter");
  }
  // Records on the connection what an exchange showed: that the card must
  // be reset before it is left, or that it has gone.
  auto note = [&](bool reset_needed, bool lost) {
    if ((!reset_needed || data->reset_needed) && (!lost || data->lost)) return;
    auto noted = std::make_shared<PcscDriverData>(*data);
    noted->reset_needed = noted->reset_needed || reset_needed;
    noted->lost = noted->lost || lost;
    adapter.SetDriverData(DataPtr(std::move(noted)));
  };
  switch (data->mode) {
    case TransmitMode::kControlMode: {
      if (!data->connection) {
        return Fail("Could not transceive bytes - target not set");
      }
      DebugPrint("Transmit Control Command: {}\n", HexSpaced(bytes));
      // A command to the reader may reach its card too.
      note(true, false);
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
      // Any APDU may change what the card is.
      note(true, !answer);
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
  Result<Bytes> frame = Fail("Not supported adapter type {}",
                             static_cast<int>(data->adapter_type));
  Result<Bytes> (*unframe)(ByteView) = nullptr;
  switch (data->adapter_type) {
    case PcscAdapterType::kAcr122:
      frame = Acr122Frame(bytes);
      unframe = Acr122Unframe;
      if (frame) {
        DebugPrint("Transmit InCommunicateThru command bytes {}",
                   HexForLog(bytes, *frame));
      }
      break;
    case PcscAdapterType::kAcr1252:
    case PcscAdapterType::kAcr1255:
      frame = TransparentFrame(bytes);
      unframe = TransparentUnframe;
      if (frame) {
        DebugPrint("Transmit transparent exchange command bytes: {}",
                   HexForLog(bytes, *frame));
      }
      break;
    default:
      break;
  }
  if (!frame) return frame;
  auto answer = api_->Transmit(*data->connection, *frame);
  if (!answer) {
    note(true, true);
    return tl::unexpected(answer.error());
  }
  DebugPrint("Get response: {}\n", HexSpaced(*answer));
  auto result = unframe(*answer);
  // A tag that did not answer, or refused, is idle until it is selected
  // again; one that did what it was told may be in another state.
  note(!result || IsRefusal(*result) || !LeavesTheTagAsItWas(bytes), false);
  return result;
}

void PcscDriver::Release(NfcAdapter& adapter) {
  DataPtr data = GetPcscDriverData(adapter);
  if (!data) return;
  // The others go on with a card that is as they left it; a card to be
  // reset, or gone, is of no use to them.
  if (data->connection && data->users > 1 && !data->reset_needed &&
      !data->lost) {
    auto released = std::make_shared<PcscDriverData>(*data);
    --released->users;
    adapter.SetDriverData(DataPtr(std::move(released)));
    return;
  }
  Close(adapter);
}

void PcscDriver::Close(NfcAdapter& adapter) {
  DebugPrint("Close adapter {}\n", adapter.Name());
  DataPtr data = GetPcscDriverData(adapter);
  if (!data) return;
  if (data->connection) {
    bool lost = data->lost;
    if (!lost && data->mode == TransmitMode::kTargetMode &&
        IsTransparentReader(data->adapter_type)) {
      // Its answer does not matter; failing, it shows the card has gone.
      lost = !api_->Transmit(*data->connection, kEndTransparentSession);
    }
    // The card is left to the reader as it is, ready for the next user,
    // unless a command may have left it in another state: authenticated by
    // a password (which must never outlast the connection), in another
    // sector, halted after a refusal, or changed by a raw command. Then it
    // is reset, if it is still there: a reset of a card that has gone would
    // make the service report the reader empty whatever comes next, and
    // Status fails for a card the service has seen leave.
    std::uint32_t disposition = kPcscLeaveCard;
    if (data->reset_needed && !lost) {
      auto atr = api_->Status(*data->connection);
      if (atr && !atr->empty()) disposition = kPcscResetCard;
    }
    DebugPrint("Disconnect adapter {} {}\n", adapter.Name(),
               disposition == kPcscResetCard ? "with a reset of the card"
                                             : "leaving the card");
    (void)api_->Disconnect(*data->connection, disposition);
    if (lost && data->mode != TransmitMode::kControlMode) {
      std::lock_guard lock(kept_mutex_);
      lost_.insert(adapter.Name());
    }
  }
  if (data->context) (void)api_->Release(*data->context);
  auto closed = std::make_shared<PcscDriverData>();
  closed->adapter_type = data->adapter_type;
  adapter.SetDriverData(DataPtr(std::move(closed)));
}

std::shared_ptr<PcscDriver> NewGenericPcscDriver(std::shared_ptr<PcscApi> api) {
  return std::make_shared<PcscDriver>(PcscDriverType::kGeneric, std::move(api));
}

std::shared_ptr<PcscDriver> NewAcsPcscDriver(std::shared_ptr<PcscApi> api) {
  return std::make_shared<PcscDriver>(PcscDriverType::kAcs, std::move(api));
}

}  // namespace ostrel::nfc
