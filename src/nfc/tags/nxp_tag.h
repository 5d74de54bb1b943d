// NXP's NTAG203 and NTAG21x tags: the NTAG21x commands (GET_VERSION,
// FAST_READ, READ_SIG, PWD_AUTH), the writing of the password, PACK and
// AUTH0 configuration, and each product's memory dump.
//
// Like the Type 2 operations, these neither connect nor disconnect.
#ifndef OSTREL_NFC_TAGS_NXP_TAG_H_
#define OSTREL_NFC_TAGS_NXP_TAG_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "nfc/core/tag.h"
#include "nfc/tags/product_types.h"
#include "nfc/tags/tt2_tag.h"

namespace ostrel::nfc {

// NTAG21x command codes.
inline constexpr uint8_t kGetVersionCommand = 0x60;
inline constexpr uint8_t kReadSigCommand = 0x3C;
inline constexpr uint8_t kPwdAuthCommand = 0x1B;

// The NTAG203: a Type 2 tag whose dump adds its lock and counter pages.
class Ntag203Tag : public Type2Tag {};

class Ntag21xTag : public Type2Tag {
 public:
  // FAST_READ (3A start end): the pages from `start` to `end`, inclusive.
  virtual Result<Bytes> FastRead(uint8_t start, uint8_t end) = 0;
  // PWD_AUTH (1B pwd0-pwd3) with the first four bytes of `password`: the
  // tag's PACK.
  virtual Result<Bytes> PwdAuth(ByteView password) = 0;
  // READ_SIG (3C 00): the 32-byte originality signature.
  virtual Result<Bytes> ReadSig() = 0;
  // GET_VERSION (60): the 8-byte version.
  virtual Result<Bytes> Version() = 0;
  // Keeps bytes 0-2 of the AUTH0 page and writes `value` as byte 3.
  virtual Status WriteAuth0(uint8_t value) = 0;
  // Writes the first two bytes of `pack`, then 00 00, to the PACK page.
  virtual Status WritePACK(ByteView pack) = 0;
  // Writes the first four bytes of `password` to the PWD page.
  virtual Status WritePWD(ByteView password) = 0;
};

// Adds the forwarding of Ntag21xTag's own operations.
template <typename Interface, typename Inner = Ntag21xTag>
class Ntag21xForwarder : public Type2Forwarder<Interface, Inner> {
 public:
  Result<Bytes> FastRead(uint8_t start, uint8_t end) override {
    return this->inner_->FastRead(start, end);
  }
  Result<Bytes> PwdAuth(ByteView password) override {
    return this->inner_->PwdAuth(password);
  }
  Result<Bytes> ReadSig() override { return this->inner_->ReadSig(); }
  Result<Bytes> Version() override { return this->inner_->Version(); }
  Status WriteAuth0(uint8_t value) override {
    return this->inner_->WriteAuth0(value);
  }
  Status WritePACK(ByteView pack) override {
    return this->inner_->WritePACK(pack);
  }
  Status WritePWD(ByteView password) override {
    return this->inner_->WritePWD(password);
  }

 protected:
  using Type2Forwarder<Interface, Inner>::Type2Forwarder;
};

// A labelled configuration page of a product.
struct ConfigPage {
  int page;
  std::string_view label;
};

// Where a product keeps its configuration. The first labelled page ends the
// part of the memory that a dump lists unlabelled.
struct NxpLayout {
  std::vector<ConfigPage> config_pages;  // ascending
  int auth0_page = -1;                   // -1: the product has none
  int pwd_page = -1;
  int pack_page = -1;
};

const NxpLayout& Ntag203Layout();
// The NTAG21x product whose pages a product has: the NTAG213F has the
// NTAG213's, the NTAG216F the NTAG216's, and any product that is not an
// NTAG21x is taken for an NTAG213. One of kNtag210, kNtag212, kNtag213,
// kNtag215 and kNtag216.
ProductType Ntag21xModel(ProductType product);
// The layout of the product's NTAG21x model (see Ntag21xModel).
const NxpLayout& Ntag21xLayout(ProductType product);

// Dumps the unlabelled pages before the layout's first configuration page,
// then each configuration page with its label.
TagDump DumpWithLayout(Type2Tag& tag, const NxpLayout& layout);

// The NTAG203 over a Type 2 tag.
class Ntag203TagImpl : public Type2Forwarder<Ntag203Tag> {
 public:
  explicit Ntag203TagImpl(std::shared_ptr<Type2Tag> type2_tag)
      : Type2Forwarder(std::move(type2_tag)) {}

  TagDump Dump() override;
};

// The commands common to every NTAG21x, over a Type 2 tag. It knows no page
// addresses: its three configuration writes succeed without sending anything.
class Ntag21xTagImpl : public Type2Forwarder<Ntag21xTag> {
 public:
  explicit Ntag21xTagImpl(std::shared_ptr<Type2Tag> type2_tag)
      : Type2Forwarder(std::move(type2_tag)) {}

  Result<Bytes> FastRead(uint8_t start, uint8_t end) override;
  Result<Bytes> PwdAuth(ByteView password) override;
  Result<Bytes> ReadSig() override;
  Result<Bytes> Version() override;
  Status WriteAuth0(uint8_t) override { return Ok(); }
  Status WritePACK(ByteView) override { return Ok(); }
  Status WritePWD(ByteView) override { return Ok(); }
};

// One NTAG21x product over the common NTAG21x object: its dump and its
// configuration writes use the page addresses of the product's model.
class NtagProductTag : public Ntag21xForwarder<Ntag21xTag> {
 public:
  NtagProductTag(std::shared_ptr<Ntag21xTag> ntag21x, ProductType product)
      : Ntag21xForwarder(std::move(ntag21x)),
        model_(Ntag21xModel(product)),
        layout_(Ntag21xLayout(model_)) {}

  // The NTAG21x model whose pages it uses (see Ntag21xModel).
  ProductType Model() const { return model_; }

  TagDump Dump() override;
  Status WriteAuth0(uint8_t value) override;
  Status WritePACK(ByteView pack) override;
  Status WritePWD(ByteView password) override;

 private:
  const ProductType model_;
  const NxpLayout& layout_;
};

// The NTAG203 object over a product tag (through a Type 2 tag).
std::shared_ptr<Ntag203Tag> NewNtag203Tag(
    std::shared_ptr<ProductTag> product_tag);

// The NTAG21x object of the product tag's product (an NtagProductTag of its
// model), over the common NTAG21x object over a Type 2 tag.
std::shared_ptr<Ntag21xTag> NewNtag21xTag(
    std::shared_ptr<ProductTag> product_tag);

// The "Ntag21x" and "Ntag203" technologies' objects of a tag, or null.
std::shared_ptr<Ntag21xTag> GetNtag21x(const Tag& tag);
std::shared_ptr<Ntag203Tag> GetNtag203(const Tag& tag);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_NXP_TAG_H_
