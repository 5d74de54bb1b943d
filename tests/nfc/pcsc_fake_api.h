// A scripted smart-card service for PC/SC driver tests: readers and cards
// come and go at the test's command, GetStatusChange blocks like the real
// service, and every answer of a card can be scripted.
#ifndef OSTREL_TESTS_NFC_PCSC_FAKE_API_H_
#define OSTREL_TESTS_NFC_PCSC_FAKE_API_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nfc/pcsc/pcsc_api.h"
#include "nfc/pcsc/pcsc_framing.h"

namespace ostrel::nfc::testing {

class FakePcscApi : public PcscApi {
 public:
  struct Card {
    Bytes uid;
    Bytes atr;
  };
  struct Sent {
    std::string reader;
    Bytes bytes;
    bool operator==(const Sent&) const = default;
  };
  struct Connection {
    std::string reader;
    std::uint32_t share_mode;
    std::uint32_t protocols;
  };
  struct Disconnection {
    std::string reader;
    std::uint32_t share_mode;
    std::uint32_t disposition;
    bool card_present;  // whether a card lay in the reader then
    bool operator==(const Disconnection&) const = default;
  };

  // --- The world, changed by tests ---

  void AddReader(const std::string& name) {
    std::lock_guard lock(mutex_);
    readers_.push_back(name);
    Changed();
  }
  void RemoveReader(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::erase(readers_, name);
    cards_.erase(name);
    Changed();
  }
  void InsertCard(const std::string& reader, Card card) {
    std::lock_guard lock(mutex_);
    cards_[reader] = std::move(card);
    ++counters_[reader];
    Changed();
  }
  // The card taken away and another laid down at once: two card events.
  void SwapCard(const std::string& reader, Card card) {
    std::lock_guard lock(mutex_);
    cards_[reader] = std::move(card);
    counters_[reader] += 2;
    Changed();
  }
  // A card laid down, its event counted only by CountCardEvent: pcscd sets
  // a reader's state a moment before it counts the event.
  void InsertCardUncounted(const std::string& reader, Card card) {
    std::lock_guard lock(mutex_);
    cards_[reader] = std::move(card);
    Changed();
  }
  void CountCardEvent(const std::string& reader) {
    std::lock_guard lock(mutex_);
    ++counters_[reader];
    Changed();
  }
  void RemoveCard(const std::string& reader) {
    std::lock_guard lock(mutex_);
    cards_.erase(reader);
    hidden_.erase(reader);
    ++counters_[reader];
    Changed();
  }
  // The service reports the reader empty while its card stays, without a
  // card event, as pcscd does after a reset that a card leaving at that
  // moment made fail, when the next card comes before pcscd's own poll has
  // seen the reader empty: that poll sees a card all along and reports
  // nothing. Waiting clients see it at the next event of any reader (here
  // at once). A later reset through any handle of the reader finds the card
  // and reports it again, without an event and without waking anyone.
  void HideCard(const std::string& reader) {
    std::lock_guard lock(mutex_);
    hidden_.insert(reader);
    Changed();
  }
  // While set, every operation that needs the service fails with `text`.
  void SetServiceError(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    service_error_ = std::move(text);
    Changed();
  }
  // The service stops: every operation fails with "Service was stopped." and
  // every context and card handle given out so far is forgotten, so they stay
  // invalid once SetServiceError(std::nullopt) has started it again.
  void StopService() {
    std::lock_guard lock(mutex_);
    service_error_ = "Service was stopped.";
    contexts_.clear();
    cards_open_.clear();
    Changed();
  }
  // The next Transmit to `reader` answers `answer` (queued in order).
  void QueueAnswer(const std::string& reader, Result<Bytes> answer) {
    std::lock_guard lock(mutex_);
    answers_[reader].push_back(std::move(answer));
  }
  void QueueControlAnswer(Result<Bytes> answer) {
    std::lock_guard lock(mutex_);
    control_answers_.push_back(std::move(answer));
  }
  void FailConnect(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    connect_error_ = std::move(text);
  }
  // Runs inside EstablishContext (after it succeeded), without the lock.
  void OnEstablish(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_establish_ = std::move(hook);
  }
  // Runs on entering GetStatusChange, before it looks at the world or
  // blocks, without the lock.
  void OnWait(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_wait_ = std::move(hook);
  }
  // Runs on entering Cancel and Release, without the lock.
  void OnCancelOrRelease(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_cancel_or_release_ = std::move(hook);
  }

  // --- What the driver did ---

  std::vector<Sent> transmits() const {
    std::lock_guard lock(mutex_);
    return transmits_;
  }
  std::vector<Sent> controls() const {
    std::lock_guard lock(mutex_);
    return controls_;
  }
  std::vector<std::uint32_t> control_codes() const {
    std::lock_guard lock(mutex_);
    return control_codes_;
  }
  std::vector<Connection> connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  void ClearLog() {
    std::lock_guard lock(mutex_);
    transmits_.clear();
    controls_.clear();
    connections_.clear();
    disconnections_.clear();
    disconnects_ = 0;
  }
  int disconnects() const {
    std::lock_guard lock(mutex_);
    return disconnects_;
  }
  std::vector<Disconnection> disconnections() const {
    std::lock_guard lock(mutex_);
    return disconnections_;
  }
  int establishes() const {
    std::lock_guard lock(mutex_);
    return establishes_;
  }
  size_t open_contexts() const {
    std::lock_guard lock(mutex_);
    return contexts_.size();
  }
  size_t open_cards() const {
    std::lock_guard lock(mutex_);
    return cards_open_.size();
  }
  size_t waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  // Waits until a GetStatusChange is blocked on the current state of the
  // world, so that the driver has handled every change so far.
  bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return idle_cv_.wait_for(lock, timeout, [this] {
      return blocked_ && blocked_version_ == version_;
    });
  }

  // --- PcscApi ---

  Result<PcscContext> EstablishContext() override {
    std::function<void()> hook;
    PcscContext context;
    {
      std::lock_guard lock(mutex_);
      if (service_error_) return Fail("{}", *service_error_);
      context = next_handle_++;
      contexts_.insert(context);
      ++establishes_;
      hook = on_establish_;
    }
    if (hook) hook();
    return context;
  }

  Result<std::vector<std::string>> ListReaders(PcscContext context) override {
    std::lock_guard lock(mutex_);
    if (auto status = CheckContext(context); !status) {
      return tl::unexpected(status.error());
    }
    return readers_;
  }

  ostrel::Status GetStatusChange(PcscContext context,
                                 std::vector<PcscReaderState>& states,
                                 std::uint32_t timeout_ms) override {
    RunHook(on_wait_);
    std::unique_lock lock(mutex_);
    ++waits_;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto status = CheckContext(context); !status) return status;
      bool changed = false;
      for (auto& state : states) {
        std::uint32_t now = StateOf(state.reader);
        if ((state.current_state & ~kPcscStateChanged) != now) {
          state.event_state = now | kPcscStateChanged;
          changed = true;
        } else {
          state.event_state = state.current_state & ~kPcscStateChanged;
        }
        auto card = cards_.find(state.reader);
        state.atr = card == cards_.end() || hidden_.contains(state.reader)
                        ? Bytes()
                        : card->second.atr;
      }
      if (changed) return {};
      blocked_ = true;
      blocked_version_ = version_;
      const int cancels = cancels_;
      idle_cv_.notify_all();
      auto woken = [&] {
        return version_ != blocked_version_ || cancels_ != cancels;
      };
      bool timed_out = false;
      if (timeout_ms == kPcscInfinite) {
        world_cv_.wait(lock, woken);
      } else {
        timed_out = !world_cv_.wait_until(lock, deadline, woken);
      }
      blocked_ = false;
      if (cancels_ != cancels) return Fail("Command cancelled.");
      // Like the service's time-out: nothing changed.
      if (timed_out) {
        for (auto& state : states) {
          state.event_state = state.current_state & ~kPcscStateChanged;
        }
        return {};
      }
    }
  }

  ostrel::Status Cancel(PcscContext context) override {
    RunHook(on_cancel_or_release_);
    std::lock_guard lock(mutex_);
    if (auto status = CheckContext(context); !status) return status;
    // Like the real service, a cancel reaches only a wait that is blocked.
    if (blocked_) ++cancels_;
    world_cv_.notify_all();
    return {};
  }

  ostrel::Status Release(PcscContext context) override {
    RunHook(on_cancel_or_release_);
    std::lock_guard lock(mutex_);
    if (!contexts_.erase(context)) return Fail("Invalid handle.");
    world_cv_.notify_all();
    return {};
  }

  Result<PcscCard> Connect(PcscContext context, const std::string& reader,
                           std::uint32_t share_mode,
                           std::uint32_t protocols) override {
    std::lock_guard lock(mutex_);
    if (auto status = CheckContext(context); !status) {
      return tl::unexpected(status.error());
    }
    connections_.push_back({reader, share_mode, protocols});
    if (connect_error_) return Fail("{}", *connect_error_);
    if (std::find(readers_.begin(), readers_.end(), reader) == readers_.end()) {
      return Fail("Unknown reader specified.");
    }
    if (share_mode != kPcscShareDirect &&
        (!cards_.contains(reader) || hidden_.contains(reader))) {
      return Fail("No smart card inserted.");
    }
    PcscHandle handle = next_handle_++;
    cards_open_[handle] = reader;
    share_modes_[handle] = share_mode;
    return PcscCard{handle, share_mode == kPcscShareDirect ? kPcscProtocolNone
                                                           : kPcscProtocolT1};
  }

  Result<Bytes> Transmit(const PcscCard& card, ByteView command) override {
    std::lock_guard lock(mutex_);
    auto open = cards_open_.find(card.handle);
    if (open == cards_open_.end()) return Fail("Invalid handle.");
    const std::string& reader = open->second;
    transmits_.push_back({reader, Bytes(command.begin(), command.end())});
    auto& queue = answers_[reader];
    if (!queue.empty()) {
      Result<Bytes> answer = queue.front();
      queue.pop_front();
      return answer;
    }
    Bytes bytes(command.begin(), command.end());
    if (bytes == Bytes(kGetUidCommand.begin(), kGetUidCommand.end())) {
      auto inserted = cards_.find(reader);
      if (inserted == cards_.end()) return Fail("Card was removed.");
      Bytes answer = inserted->second.uid;
      answer.insert(answer.end(), {0x90, 0x00});
      return answer;
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xC2) {
      return Bytes{0xC0, 0x03, 0x00, 0x90, 0x00};
    }
    return Fail("Transaction failed.");
  }

  Result<Bytes> Control(const PcscCard& card, std::uint32_t code,
                        ByteView command) override {
    std::lock_guard lock(mutex_);
    auto open = cards_open_.find(card.handle);
    if (open == cards_open_.end()) return Fail("Invalid handle.");
    controls_.push_back({open->second, Bytes(command.begin(), command.end())});
    control_codes_.push_back(code);
    if (!control_answers_.empty()) {
      Result<Bytes> answer = control_answers_.front();
      control_answers_.pop_front();
      return answer;
    }
    return Bytes{0x90, 0x00};
  }

  Result<Bytes> Status(const PcscCard& card) override {
    std::lock_guard lock(mutex_);
    auto open = cards_open_.find(card.handle);
    if (open == cards_open_.end()) return Fail("Invalid handle.");
    auto inserted = cards_.find(open->second);
    if (inserted == cards_.end()) return Fail("Card was removed.");
    return inserted->second.atr;
  }

  ostrel::Status Disconnect(const PcscCard& card,
                            std::uint32_t disposition) override {
    std::lock_guard lock(mutex_);
    auto open = cards_open_.find(card.handle);
    if (open == cards_open_.end()) return Fail("Invalid handle.");
    const std::string reader = open->second;
    const bool present = cards_.contains(reader);
    disconnections_.push_back(
        {reader, share_modes_[card.handle], disposition, present});
    // A reset finds the card that the service had lost sight of.
    if (disposition == kPcscResetCard && present) hidden_.erase(reader);
    cards_open_.erase(open);
    share_modes_.erase(card.handle);
    ++disconnects_;
    return {};
  }

 private:
  static constexpr std::uint32_t kUnknown = 0x0004 | 0x0001;

  ostrel::Status CheckContext(PcscContext context) const {
    if (service_error_) return Fail("{}", *service_error_);
    if (!contexts_.contains(context)) return Fail("Invalid handle.");
    return {};
  }

  // The state the service reports for a reader now: presence flags and, in
  // the high half, a count of card events. The pseudo-reader reports the
  // number of readers in its high half.
  std::uint32_t StateOf(const std::string& reader) const {
    if (reader == kPnpNotification) {
      return static_cast<std::uint32_t>(readers_.size()) << 16;
    }
    if (std::find(readers_.begin(), readers_.end(), reader) == readers_.end()) {
      return kUnknown;
    }
    auto counter = counters_.find(reader);
    std::uint32_t events =
        counter == counters_.end() ? 0 : counter->second & 0xFFFF;
    const bool present = cards_.contains(reader) && !hidden_.contains(reader);
    return (events << 16) | (present ? kPcscStatePresent : kPcscStateEmpty);
  }

  void RunHook(const std::function<void()>& hook) {
    std::function<void()> copy;
    {
      std::lock_guard lock(mutex_);
      copy = hook;
    }
    if (copy) copy();
  }

  void Changed() {
    ++version_;
    world_cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable world_cv_;
  std::condition_variable idle_cv_;
  std::vector<std::string> readers_;
  std::map<std::string, Card> cards_;
  std::map<std::string, std::uint32_t> counters_;
  std::optional<std::string> service_error_;
  std::optional<std::string> connect_error_;
  std::function<void()> on_establish_;
  std::function<void()> on_wait_;
  std::function<void()> on_cancel_or_release_;
  std::map<std::string, std::deque<Result<Bytes>>> answers_;
  std::deque<Result<Bytes>> control_answers_;
  std::set<PcscContext> contexts_;
  std::map<PcscHandle, std::string> cards_open_;
  std::map<PcscHandle, std::uint32_t> share_modes_;
  std::set<std::string> hidden_;
  std::vector<Disconnection> disconnections_;
  PcscHandle next_handle_ = 100;
  std::vector<Sent> transmits_;
  std::vector<Sent> controls_;
  std::vector<std::uint32_t> control_codes_;
  std::vector<Connection> connections_;
  int disconnects_ = 0;
  int establishes_ = 0;
  size_t waits_ = 0;
  int version_ = 0;
  bool blocked_ = false;
  int blocked_version_ = -1;
  int cancels_ = 0;
};

}  // namespace ostrel::nfc::testing

#endif  // OSTREL_TESTS_NFC_PCSC_FAKE_API_H_
