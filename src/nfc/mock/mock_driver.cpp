#include "nfc/mock/mock_driver.h"

#include <string_view>

#include "ndef/ndef.h"
#include "ndef/payload.h"
#include "nfc/core/adapter.h"
#include "nfc/core/event.h"
#include "nfc/core/target.h"
#include "platform/random.h"

namespace ostrel::nfc {
namespace {

// The connection that Initialize opened, kept in the adapter's driver data.
// `card` is the simulated tag connected to in target and direct mode; null
// in control mode and for targets that are not simulated.
struct MockConnection {
  TransmitMode mode = TransmitMode::kNone;
  std::shared_ptr<SimulatedTag> card;
};
using ConnectionPtr = std::shared_ptr<const MockConnection>;

ConnectionPtr ConnectionOf(const NfcAdapter& adapter) {
  std::any data = adapter.GetDriverData();
  const auto* connection = std::any_cast<ConnectionPtr>(&data);
  return connection ? *connection : nullptr;
}

const Bytes kOk = {0x90, 0x00};
const Bytes kFailed = {0x63, 0x00};
const Bytes kNotSupported = {0x6A, 0x81};
const Bytes kWrongLength = {0x67, 0x00};

Bytes Join(Bytes head, ByteView tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

Bytes Ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

bool Starts(ByteView bytes, std::initializer_list<uint8_t> head) {
  return bytes.size() >= head.size() &&
         std::equal(head.begin(), head.end(), bytes.begin());
}

// A 7-byte UID with NXP's manufacturer code first, the rest random.
Bytes NxpUid() {
  Bytes uid = {0x04};
  Bytes rest = CryptoRandomBytes(6);
  uid.insert(uid.end(), rest.begin(), rest.end());
  return uid;
}

std::shared_ptr<SimulatedTag> MakeTag(emulator::TagProduct product) {
  auto tag = SimulatedTag::Factory(product, NxpUid());
  // Every product takes a 7-byte UID.
  return tag ? *tag : nullptr;
}

// An NTAG216 whose NDEF message is one URI record of kMockTagUrl.
std::shared_ptr<SimulatedTag> TagWithUrl() {
  auto tag = MakeTag(emulator::TagProduct::kNtag216);
  ndef::NdefRecordPayloadUrl url;
  url.url = kMockTagUrl;
  ndef::Message message;
  message.records.push_back(url.ToRecord());
  auto bytes = ndef::EncodeMessage(message);
  if (tag && bytes && bytes->size() < 0xFF) {
    // The NDEF TLV at the start of the data area, then the Terminator.
    Bytes data_area = {0x03, static_cast<uint8_t>(bytes->size())};
    data_area.insert(data_area.end(), bytes->begin(), bytes->end());
    data_area.push_back(0xFE);
    (void)tag->WritePages(4, data_area);
  }
  return tag;
}

// The simulated tag in the adapter's field, when it is `card`.
bool InField(const NfcAdapter& adapter, const SimulatedTag* card) {
  auto target = adapter.GetTarget();
  return card != nullptr && SimulatedCardOf(target.get()).get() == card;
}

// Commands for the reader itself (control mode): the firmware version in
// each model's own form, and GET DATA of the UID of the tag in the field.
Bytes ReaderCommand(const NfcAdapter& adapter, ByteView command) {
  const bool acr122 = adapter.Name().find("ACR122") != std::string::npos;
  if (acr122 && Starts(command, {0xFF, 0x00, 0x48, 0x00})) {
    return Ascii("ACR122U (simulated)");
  }
  if (!acr122 && Starts(command, {0xE0, 0x00, 0x00, 0x18, 0x00})) {
    Bytes version = Ascii("ACR1252U-M1 (simulated)");
    return Join({0xE1, 0x00, 0x00, 0x00, static_cast<uint8_t>(version.size())},
                version);
  }
  if (Starts(command, {0xFF, 0xCA, 0x00, 0x00})) {
    auto card = SimulatedCardOf(adapter.GetTarget().get());
    return card ? Join(card->Uid(), kOk) : kFailed;
  }
  return kNotSupported;
}

// APDUs for the card slot (direct mode): GET DATA (UID), READ BINARY of up
// to 16 bytes from a page, UPDATE BINARY of one page.
Bytes CardApdu(SimulatedTag& card, ByteView apdu) {
  if (apdu.size() < 5 || apdu[0] != 0xFF) return kNotSupported;
  const uint8_t ins = apdu[1];
  const uint8_t page = apdu[3];
  if (ins == 0xCA) {
    if (apdu[2] != 0x00 || apdu[3] != 0x00) return kNotSupported;
    return Join(card.Uid(), kOk);
  }
  if (ins == 0xB0) {
    if (apdu.size() != 5) return kWrongLength;
    const size_t length = apdu[4] == 0 ? 16 : apdu[4];
    if (apdu[2] != 0x00 || length > 16) return kFailed;
    const uint8_t read[] = {0x30, page};
    auto answer = card.Transceive(read);
    if (!answer || answer->size() < length) return kFailed;
    answer->resize(length);
    return Join(std::move(*answer), kOk);
  }
  if (ins == 0xD6) {
    if (apdu[4] != 4 || apdu.size() != 9) return kWrongLength;
    if (apdu[2] != 0x00) return kFailed;
    const uint8_t write[] = {0xA2, page, apdu[5], apdu[6], apdu[7], apdu[8]};
    auto answer = card.Transceive(write);
    return answer && *answer == Bytes{0x0A} ? kOk : kFailed;
  }
  return kNotSupported;
}

}  // namespace

Bytes CryptoRandomBytes(size_t size) { return platform::RandomBytes(size); }

MockDriver::MockDriver(std::chrono::milliseconds period)
    : period_(period),
      tag_a_(TagWithUrl()),
      tag_b_(MakeTag(emulator::TagProduct::kNtag203)) {}

void MockDriver::Close(NfcAdapter& adapter) {
  ConnectionPtr connection = ConnectionOf(adapter);
  if (connection && connection->card) connection->card->PowerOff();
  adapter.SetDriverData(std::any());
}

AdapterList MockDriver::GetAdapters() const {
  std::lock_guard lock(mutex_);
  return adapters_;
}

Status MockDriver::Initialize(NfcAdapter& adapter, TransmitMode mode) {
  auto connection = std::make_shared<MockConnection>();
  connection->mode = mode;
  switch (mode) {
    case TransmitMode::kControlMode:
      break;
    case TransmitMode::kTargetMode:
    case TransmitMode::kDirectMode: {
      auto target = adapter.GetTarget();
      if (!target) {
        return Fail("Target UID mismatch. please, discover target first");
      }
      // Connecting selects the tag again, as a reader does.
      connection->card = SimulatedCardOf(target.get());
      if (connection->card) connection->card->Activate();
      break;
    }
    default:
      return Fail("Wrong connection mode parameter");
  }
  adapter.SetDriverData(ConnectionPtr(std::move(connection)));
  return Ok();
}

std::string MockDriver::Name() const { return kMockDriverName; }

Result<Bytes> MockDriver::Transmit(NfcAdapter& adapter, ByteView bytes) {
  ConnectionPtr connection = ConnectionOf(adapter);
  if (!connection) {
    return Fail("Could not transceive bytes - driver data not set in adapter");
  }
  if (connection->mode == TransmitMode::kControlMode) {
    return ReaderCommand(adapter, bytes);
  }
  // A target that this driver does not simulate has nothing to answer.
  if (!connection->card) return Fail("Not supported");
  // A tag that has left the field answers nothing.
  if (!InField(adapter, connection->card.get())) {
    return Fail("Tag communication timeout");
  }
  if (connection->mode == TransmitMode::kDirectMode) {
    return CardApdu(*connection->card, bytes);
  }
  return connection->card->Transceive(bytes);
}

void MockDriver::SetAdapters(AdapterList adapters) {
  std::lock_guard lock(mutex_);
  adapters_ = std::move(adapters);
}

bool MockDriver::Pause() {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, period_, [this] { return !started_; });
}

Status MockDriver::Start(EventCallback callback) {
  auto a = std::make_shared<NfcAdapterImpl>(kMockReaderA, *this);
  auto b = std::make_shared<NfcAdapterImpl>(kMockReaderB, *this);
  {
    std::lock_guard lock(mutex_);
    if (stop_requested_) {
      // Stopped before it began.
      stop_requested_ = false;
      return Ok();
    }
    started_ = true;
    adapters_ = {a, b};
  }
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!started_) break;
    }
    auto on_a = std::make_shared<SimulatedTarget>(tag_a_, a);
    auto on_b = std::make_shared<SimulatedTarget>(tag_b_, b);
    a->SetTarget(on_a);
    b->SetTarget(on_b);
    callback(NewTargetDiscoveryEvent(on_a));
    callback(NewTargetDiscoveryEvent(on_b));
    if (!Pause()) break;

    a->SetTarget(nullptr);
    b->SetTarget(nullptr);
    callback(NewTargetReleaseEvent(on_a));
    callback(NewTargetReleaseEvent(on_b));
    if (!Pause()) break;

    SetAdapters({a});
    callback(NewAdapterReleaseEvent(b));
    if (!Pause()) break;

    SetAdapters({a, b});
    callback(NewAdapterDiscoveryEvent(b));
    if (!Pause()) break;
  }
  std::lock_guard lock(mutex_);
  started_ = false;
  stop_requested_ = false;
  return Ok();
}

void MockDriver::Stop() {
  {
    std::lock_guard lock(mutex_);
    started_ = false;
    stop_requested_ = true;
  }
  stop_cv_.notify_all();
}

std::shared_ptr<ReaderDriver> NewMockDriver(std::chrono::milliseconds period) {
  return std::make_shared<MockDriver>(period);
}

}  // namespace ostrel::nfc
