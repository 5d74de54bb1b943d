// A product tag is a target together with its identification: the product
// and the vendor that product discovery found.
//
// Tag objects wrap simpler ones: a product tag wraps a target, a Type 2 tag
// wraps a product tag, and so on. The forwarders below offer the wrapped
// object's operations unchanged, so each layer only writes what it adds.
#ifndef OSTREL_NFC_TAGS_PRODUCT_TAG_H_
#define OSTREL_NFC_TAGS_PRODUCT_TAG_H_

#include <any>
#include <memory>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"
#include "nfc/tags/product_types.h"

namespace ostrel::nfc {

class ProductTag : public NfcTarget {
 public:
  virtual ProductType Product() const = 0;
  virtual VendorType Vendor() const = 0;
};

// Implements NfcTarget's operations of `Interface` by forwarding them to the
// wrapped object.
template <typename Interface, typename Inner = NfcTarget>
class TargetForwarder : public Interface {
 public:
  Status Connect() override { return inner_->Connect(); }
  void Disconnect() override { inner_->Disconnect(); }
  std::shared_ptr<NfcAdapter> GetAdapter() const override {
    return inner_->GetAdapter();
  }
  std::any GetExtras(const std::string& key) const override {
    return inner_->GetExtras(key);
  }
  const Bytes& GetUID() const override { return inner_->GetUID(); }
  Result<Bytes> Transmit(ByteView bytes) override {
    return inner_->Transmit(bytes);
  }

 protected:
  explicit TargetForwarder(std::shared_ptr<Inner> inner)
      : inner_(std::move(inner)) {}

  const std::shared_ptr<Inner> inner_;
};

// Adds the forwarding of ProductTag's own operations.
template <typename Interface, typename Inner = ProductTag>
class ProductForwarder : public TargetForwarder<Interface, Inner> {
 public:
  ProductType Product() const override { return this->inner_->Product(); }
  VendorType Vendor() const override { return this->inner_->Vendor(); }

 protected:
  using TargetForwarder<Interface, Inner>::TargetForwarder;
};

// The one product tag implementation.
class ProductTagImpl : public TargetForwarder<ProductTag> {
 public:
  ProductTagImpl(std::shared_ptr<NfcTarget> target, ProductType product,
                 VendorType vendor)
      : TargetForwarder(std::move(target)),
        product_(product),
        vendor_(vendor) {}

  ProductType Product() const override { return product_; }
  VendorType Vendor() const override { return vendor_; }

 private:
  const ProductType product_;
  const VendorType vendor_;
};

// Technology objects held by a tag's TagTech::Tech(), by technology name:
//   "Product"  std::shared_ptr<ProductTag>
//   "Ntag203"  std::shared_ptr<Ntag203Tag>  (nxp_tag.h)
//   "Ntag21x"  std::shared_ptr<Ntag21xTag>  (nxp_tag.h)
//   "Ndef"     std::shared_ptr<NdefTag>     (ndef_tag.h)

// The "Product" technology's object of a tag. Callers ask HasTech("Product")
// first; a tag without it (or holding another type under it) gives null.
std::shared_ptr<ProductTag> GetProduct(const Tag& tag);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_PRODUCT_TAG_H_
