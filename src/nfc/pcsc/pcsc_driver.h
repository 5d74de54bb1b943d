// The PC/SC driver: watches the system's smart-card readers, reports readers
// and cards coming and going, and carries tag commands to the cards, wrapped in
// the reader's own pseudo-APDUs where the reader needs them.
//
// Two variants share the implementation: the generic one accepts every reader
// but cannot talk to cards over the air; the ACS one accepts the ACR122,
// ACR1252 and ACR1255 readers and talks to cards through them.
#ifndef OSTREL_NFC_PCSC_PCSC_DRIVER_H_
#define OSTREL_NFC_PCSC_PCSC_DRIVER_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "nfc/core/driver.h"
#include "nfc/core/target.h"
#include "nfc/pcsc/pcsc_api.h"

namespace ostrel::nfc {

inline constexpr char kGenericPcscDriverName[] = "GenericPcscDriver";
inline constexpr char kAcsPcscDriverName[] = "AcsPcscDriver";

enum class PcscDriverType : int { kGeneric = 0, kAcs = 1 };

enum class PcscAdapterType : int {
  kGeneric = 0,
  kAcr122 = 1,
  kAcr1252 = 2,
  kAcr1255 = 3,
};

// A driver variant: its registered name and the reader-name pattern of each
// adapter type it supports (a regular expression found anywhere in the name).
struct PcscDriverDef {
  std::string name;
  std::map<PcscAdapterType, std::string> adapters;
};

// The variants by driver type.
const std::map<PcscDriverType, PcscDriverDef>& PcscDrivers();

// What every adapter of a PC/SC driver carries as driver data, held as a
// std::shared_ptr<const PcscDriverData>. A new record replaces the old one on
// each change.
struct PcscDriverData {
  // The context that Initialize established for the connection.
  std::optional<PcscContext> context;
  // The open card handle.
  std::optional<PcscCard> connection;
  // The mode of the open connection; kNone when none is open.
  TransmitMode mode = TransmitMode::kNone;
  PcscAdapterType adapter_type = PcscAdapterType::kGeneric;
  // Target and direct mode: the target the connection was opened for.
  std::shared_ptr<NfcTarget> target{};
  // The Initialize calls on the connection whose Release has not come.
  int users = 0;
  // A command was sent that may leave the card in another state than a
  // fresh selection does (a password authentication, a refused or raw
  // command): the card is reset when the connection closes.
  bool reset_needed = false;
  // A service call on the connection failed: the card (or the reader) has
  // gone, and nothing more is sent to it, a reset included.
  bool lost = false;
};

// A reader found by a scan, with the adapter type whose pattern it matched.
struct PcscScanResult {
  std::string name;
  PcscAdapterType type;
};

class PcscDriver : public ReaderDriver {
 public:
  PcscDriver(PcscDriverType type, std::shared_ptr<PcscApi> api);
  // Closes the connections that scans kept and nobody took.
  ~PcscDriver() override;

  // Ends the adapter's connection whoever uses it: the transparent session
  // of an ACR1252/ACR1255 ends first, then the card is left to the reader,
  // reset only when a command left it in another state (reset_needed) and
  // it is still there.
  void Close(NfcAdapter& adapter) override;
  // The adapters of the last scan. Before the running watch (or a first
  // Start) has listed the readers, it lists them itself: the watch's first
  // pass then announces only the readers that came since, so a caller that
  // reads the list at start knows every reader whichever runs first.
  AdapterList GetAdapters() const override;
  // Target mode joins the connection that is open for the adapter's target,
  // sending nothing; otherwise it takes over the connection that the scan of
  // that target kept (its UID was read then), or connects and checks the
  // UID. An ACR1252/ACR1255 connection then opens its transparent session.
  Status Initialize(NfcAdapter& adapter, TransmitMode mode) override;
  std::string Name() const override;
  // Watches the readers until Stop or a failure. A card counts as present
  // once its scan has succeeded and its discovery has been reported; a card
  // whose scan failed is scanned again on the reader's next change. The
  // release of a card carries the target its discovery carried, or none when
  // its discovery was not reported (a card that lay there at start).
  Status Start(EventCallback callback) override;
  // Makes a running Start return, or the next Start return at once when none
  // is running. Returns once the watch loop has left its wait on the
  // service.
  void Stop() override;
  Result<Bytes> Transmit(NfcAdapter& adapter, ByteView bytes) override;
  // The connection closes when its last user releases it, or at once when
  // the card must be reset or has gone: no other user gets a card in an
  // unknown state.
  void Release(NfcAdapter& adapter) override;

  // Lists the readers once and updates the adapter list: adapters whose reader
  // is still there stay (with their connection), new readers get new
  // adapters. On error the list stays as it was. Needs no running Start.
  Result<AdapterList> ScanAdapters();

  // Reads the UID and ATR of the card that lies in the adapter's reader now
  // and sets a new target for it in the adapter (GetTarget() then returns
  // it). Fails when the reader is gone or holds no card. Needs no running
  // Start; the watch loop uses it on each card it sees arrive. With
  // `keep_connection` the connection stays open for the target's first
  // Initialize, which then sends nothing to check the card again; it is
  // closed when another card is scanned on the reader, when the card leaves
  // and with the driver.
  Status ScanTarget(const std::shared_ptr<NfcAdapter>& adapter,
                    bool keep_connection = false);

  // True while the running watch waits for changes of readers whose states
  // it has read: a card laid on one of them from then on is announced.
  bool Watching() const;

  PcscDriverType type() const { return type_; }

 private:
  struct Pattern {
    PcscAdapterType type;
    std::regex regex;
  };
  struct WatchRecord;
  struct WatchState;
  // A connection that a scan kept for its target's first Initialize.
  struct Kept {
    std::shared_ptr<NfcTarget> target;
    PcscContext context;
    PcscCard card;
  };

  // The watch loop: one pass per reader list, each pass waiting for changes
  // of its readers until a reader comes or goes.
  Status Watch(const EventCallback& callback);
  // Establishes and stores a watch context; none when Stop has come
  // meanwhile.
  Result<std::optional<PcscContext>> OpenWatchContext();
  // The service has gone (its `error` says how): reports every reader gone
  // and reconnects, the readers and cards it lists then being new. False
  // when Stop came first.
  bool RecoverService(WatchState& watch, const ostrel::Error& error,
                      const EventCallback& callback);
  // Lists the adapters of the next pass.
  void ListAdapters(WatchState& watch);
  // Reports the readers that came since the last pass and those that went
  // (see WithdrawReader). True when the last reader has gone.
  bool ReportReaders(const WatchState& watch, const EventCallback& callback);
  // Reports a reader gone, its card first: a target release for a card that
  // was announced, then the adapter release.
  void WithdrawReader(const std::shared_ptr<NfcAdapter>& adapter,
                      const EventCallback& callback);
  // Forgets the cards announced on readers that are not listed any more and
  // builds the records of a pass over `readers`, each reader unknown.
  void BeginPass(WatchState& watch, const std::vector<std::string>& readers);
  // Waits for changes of the pass's readers and follows their cards. Returns
  // the end of the watch, or none when the readers are to be listed again (a
  // reader came or went, or the context died).
  std::optional<Status> WatchReaders(WatchState& watch,
                                     const EventCallback& callback);
  // Whether the service has answered for every reader of `records`.
  static bool Settled(const std::vector<WatchRecord>& records);
  // How long the next wait may last, in milliseconds.
  std::uint32_t WaitTimeout(const WatchState& watch);
  // Waits on the service and takes the event states it reports into the
  // records. Fails as the wait does; false when Stop came before it began.
  Result<bool> WaitForChanges(WatchState& watch);
  // Follows each reader's card from the event state the service reported.
  void TakeCardEvents(WatchState& watch, const EventCallback& callback);
  // A card lies on the reader of `record`: one not counted as present is
  // scanned and announced. `counted`: the card events since the last state.
  // `announce_cards`: a card that lay there when the records were built is
  // announced too.
  void AnnounceCard(WatchRecord& record,
                    const std::shared_ptr<NfcAdapter>& adapter,
                    std::uint32_t counted, bool announce_cards,
                    const EventCallback& callback);
  // The reader of `record` is empty: the card announced there is released.
  void WithdrawCard(WatchRecord& record,
                    const std::shared_ptr<NfcAdapter>& adapter,
                    std::uint32_t counted, const EventCallback& callback);
  // Scans the card on the adapter of `record` and announces it, after the
  // release of the card announced before, which has gone. A card whose scan
  // fails is not counted as present, so its leaving is not reported, and it
  // is scanned again a little later.
  void DiscoverCard(WatchRecord& record,
                    const std::shared_ptr<NfcAdapter>& adapter,
                    const EventCallback& callback);
  // Reports the card announced on the adapter's reader gone, if one is.
  bool ReleaseCard(const std::shared_ptr<NfcAdapter>& adapter,
                   const EventCallback& callback);
  // Sets the readers of visits that lost their card (TakeLost) to be
  // scanned again.
  void RelayLostVisits(std::vector<WatchRecord>& records);
  // Runs the scans and probes that are due.
  void RunDueRecoveries(WatchState& watch, const EventCallback& callback);
  // ScanAdapters with scan_mutex_ held.
  Result<AdapterList> ScanLocked() const;
  // The adapter list when a scan has made it since the last watch ended.
  std::optional<AdapterList> Listed() const;
  // Reader names the service lists on `context`; fails like ListReaders, and
  // with the driver's own texts when there are none or `name` is not among
  // them.
  Status FindReader(PcscContext context, const std::string& name);
  Status OpenSession(const PcscCard& card);
  // Keeps the scan's connection of `target` on reader `name`, closing the
  // one kept before.
  void Keep(const std::string& name, Kept kept);
  // The connection kept for `target` on reader `name`, if any; one kept for
  // another target there is closed.
  std::optional<Kept> TakeKept(const std::string& name,
                               const std::shared_ptr<NfcTarget>& target);
  // Closes what was kept on reader `name`, or on every reader.
  void DropKept(const std::string& name);
  void DropAllKept();
  // Leaves the card of a kept connection (the scan sent nothing that
  // changes it) and releases its context.
  void CloseKept(const Kept& kept);
  // Resets the card of `reader` through a direct connection on `context`:
  // the service then reads the card again and reports what it finds.
  void ProbeReader(PcscContext context, const std::string& reader);
  // The readers whose card connection broke (a service call failed as the
  // card went) since the last call; Close notes them for the watch.
  std::set<std::string> TakeLost();
  // Whether a scan's connection is kept, a card connection of `adapters` is
  // open, or one has broken unseen by the watch.
  bool VisitsUnderWay(const AdapterList& adapters);
  // Reports every reader in `readers` as gone, its card first: a target
  // release for a card that was announced, then the adapter release. Empties
  // the adapter list.
  void LoseReaders(const AdapterList& readers, const EventCallback& callback);
  // Releases the watch context and establishes a new one, trying again every
  // little while until the service answers; none when Stop came first.
  std::optional<PcscContext> Reconnect();
  // Stores a new watch context; false (and the context released) when Stop
  // has come meanwhile.
  bool SetWatchContext(PcscContext context);
  void ReleaseWatchContext();
  bool StopRequested();
  // Marks the start of a wait on the watch context; false when Stop has come.
  // `settled`: the wait is for changes of readers whose states are known.
  bool BeginWait(bool settled);
  void EndWait();

  const PcscDriverType type_;
  const std::string name_;
  const std::shared_ptr<PcscApi> api_;
  std::vector<Pattern> patterns_;

  // One scan at a time, and the watch's first pass atomic with a scan made
  // by GetAdapters. Held over service calls; Stop never takes it.
  mutable std::mutex scan_mutex_;
  mutable std::mutex mutex_;  // guards adapters_ and listed_; no service call
  mutable AdapterList adapters_;
  // The adapter list comes from a scan since the last watch ended.
  mutable bool listed_ = false;

  // The watch loop's state shared with Stop. Service calls on the watch
  // context (Cancel, Release) are made under this lock, never under mutex_.
  mutable std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  std::optional<PcscContext> context_;  // the watch loop's context
  bool waiting_ = false;                // a GetStatusChange is under way
  bool watching_ = false;               // see Watching()
  // Stop came and the Start it belongs to has not ended yet: a Stop that
  // lands before Start has set anything up is kept for the next Start.
  bool stop_requested_ = false;

  // Used by the watch loop only: the target announced on each reader whose
  // card has not been reported gone yet.
  std::map<std::string, std::shared_ptr<NfcTarget>> announced_;

  std::mutex kept_mutex_;  // guards kept_ and lost_; no service call under it
  std::map<std::string, Kept> kept_;  // by reader name
  std::set<std::string> lost_;
};

std::shared_ptr<PcscDriver> NewGenericPcscDriver(
    std::shared_ptr<PcscApi> api = NewPcscLiteApi());
std::shared_ptr<PcscDriver> NewAcsPcscDriver(
    std::shared_ptr<PcscApi> api = NewPcscLiteApi());

// The driver data of an adapter of a PC/SC driver, or null.
std::shared_ptr<const PcscDriverData> GetPcscDriverData(
    const NfcAdapter& adapter);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_PCSC_PCSC_DRIVER_H_
