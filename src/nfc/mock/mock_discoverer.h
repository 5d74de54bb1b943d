// Attaches technologies to the targets of the simulated readers.
//
// A simulated tag (src/nfc/mock/simulated_tag.h) is discovered as a real one
// is: its product from GET_VERSION and its ATR, its NDEF message from its
// memory, so every command works on it as on the tag it plays. Any other
// target gets a product tag that claims to be an NXP NTAG216 and an NDEF tag
// holding one sample record that never touches the card; successive
// discoveries of such targets cycle through ten sample records, one of each
// payload kind.
#ifndef OSTREL_NFC_MOCK_MOCK_DISCOVERER_H_
#define OSTREL_NFC_MOCK_MOCK_DISCOVERER_H_

#include <atomic>

#include "ndef/record.h"
#include "nfc/core/discoverer.h"
#include "nfc/tags/ndef_tag.h"
#include "nfc/tags/product_tag.h"

namespace ostrel::nfc {

inline constexpr char kMockDiscovererName[] = "MockDiscoverer";

class MockDiscoverer : public TechDiscoverer {
 public:
  static constexpr int kSampleCount = 10;

  std::string Name() const override { return kMockDiscovererName; }
  Status TechDiscover(const std::shared_ptr<NfcTarget>& target,
                      TagTechs& techs) override;

  // The sample record at `index` (0 to 9).
  static ndef::Record SampleRecord(int index);
};

// Selects the sample of the next discovery; shared by all discoveries.
std::atomic<int>& MockDiscoveryCount();

// The NDEF tag of a target that is not simulated: its message lives in
// memory; writes, formatting and protection succeed and change nothing.
class MockNdefTag : public TargetForwarder<NdefTag> {
 public:
  MockNdefTag(std::shared_ptr<NfcTarget> target, ndef::Message message,
              bool read_only)
      : TargetForwarder(std::move(target)),
        message_(std::move(message)),
        read_only_(read_only) {}

  Status Format() override { return Ok(); }
  ndef::Message GetCachedNdefMessage() const override { return message_; }
  bool IsReadOnly() const override { return read_only_; }
  Status Protect() override { return Ok(); }
  Result<ndef::Message> ReadNdefMessage() override { return message_; }
  Status WriteNdefMessage(const ndef::Message&) override { return Ok(); }

 private:
  const ndef::Message message_;
  const bool read_only_;
};

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_MOCK_MOCK_DISCOVERER_H_
