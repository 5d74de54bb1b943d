/*
 * Drives NTAG203 and NTAG21x tags on top of a Type 2 tag. Tag commands go out through Transmit and
 * have their answers checked by CheckTagAnswer, while dumps and configuration writes use page
 * reads and writes at addresses from a per-product layout table. The factories stack the objects:
 * the product tag at the bottom, a Type 2 tag sized from the layout, then the command object, and
 * for the NTAG21x a product object on top that supplies the page addresses.
 */
#include "nfc/tags/nxp_tag.h"

#include <fmt/format.h>

#include <array>
#include <map>

namespace ostrel::nfc {
namespace {

constexpr size_t kPageSize = 4;
constexpr size_t kPasswordLength = 4;
constexpr size_t kPackLength = 2;
constexpr size_t kVersionLength = 8;
constexpr size_t kSignatureLength = 32;

constexpr char kMirror[] = "MIRROR, RFU, MIRROR_PAGE, AUTH0";
constexpr char kAccess[] = "ACCESS";
constexpr char kPwd[] = "PWD0-PWD3";
constexpr char kPack[] = "PACK0-PACK1";
constexpr char kLock2To4[] = "LOCK2-LOCK4";

// The layout of the NTAG212 to NTAG216: dynamic lock bytes, then the two
// configuration pages, the password and the PACK.
NxpLayout NtagLayoutFrom(int lock_page) {
  // Five consecutive pages. For the NTAG213, lock page 40 puts the AUTH0 page at 41, ACCESS at 42,
  // the password at 43 and the PACK at 44. The list must stay ascending, because MemoryOf takes
  // its first and last entries as memory bounds.
  return NxpLayout{{{lock_page, kLock2To4},
                    {lock_page + 1, kMirror},
                    {lock_page + 2, kAccess},
                    {lock_page + 3, kPwd},
                    {lock_page + 4, kPack}},
                   lock_page + 1,
                   lock_page + 3,
                   lock_page + 4};
}

}  // namespace

const NxpLayout& Ntag203Layout() {
  // Allocated once and never deleted, so the returned reference stays valid even while other
  // static objects are being destroyed at exit.
  static const auto* layout =
      new NxpLayout{{{40, "LOCK2-LOCK3"}, {41, "CNTR0-CNTR1"}}, -1, -1, -1};
  return *layout;
}

// The layout of each NTAG21x model.
const std::map<ProductType, NxpLayout>& Ntag21xLayouts() {
  // The NTAG210 is spelled out because its list has no lock page and starts at the mirror page.
  // NtagProductTag keeps a reference to an entry, so entries must not be removed or replaced once
  // tags exist.
  static const auto* layouts = new std::map<ProductType, NxpLayout>{
      {ProductType::kNtag210,
       NxpLayout{{{16, kMirror}, {17, kAccess}, {18, kPwd}, {19, kPack}},
                 16,
                 18,
                 19}},
      {ProductType::kNtag212, NtagLayoutFrom(36)},
      {ProductType::kNtag213, NtagLayoutFrom(40)},
      {ProductType::kNtag215, NtagLayoutFrom(130)},
      {ProductType::kNtag216, NtagLayoutFrom(226)},
  };
  return *layouts;
}

TagDump DumpWithLayout(Type2Tag& tag, const NxpLayout& layout) {
  // One READ per page, although a READ answers four: the same cost for
  // every page, and a page that fails costs only its own line.
  TagDump dump = LoadDump(tag, layout.config_pages.front().page);
  for (const ConfigPage& config : layout.config_pages) {
    auto answer = tag.Read(static_cast<uint8_t>(config.page));
    // A page that cannot be read is left out, so a dump may hold fewer labelled lines than the
    // layout has pages.
    if (!answer || answer->size() < kPageSize) continue;
    dump.push_back(MakePageDump(config.page, ByteView(*answer).first(kPageSize),
                                config.label));
  }
  return dump;
}

TagDump Ntag203TagImpl::Dump() {
  return DumpWithLayout(*this, Ntag203Layout());
}

Result<Bytes> Ntag21xTagImpl::FastRead(uint8_t start, uint8_t end) {
  if (end < start) {
    return Fail("FAST_READ end page {} is before start page {}", end, start);
  }
  const std::array<uint8_t, 3> command = {kFastReadCommand, start, end};
  // Both ends count: pages 4 to 7 need (7 - 4 + 1) * 4 = 16 bytes, and equal ends ask for one
  // page.
  return CheckTagAnswer(Transmit(command),
                        fmt::format("FAST_READ of pages {} to {}", start, end),
                        (end - start + 1u) * kPageSize);
}

Result<Bytes> Ntag21xTagImpl::PwdAuth(ByteView password) {
  if (password.size() < kPasswordLength) {
    return Fail("Password too short: {} bytes, 4 needed", password.size());
  }
  // The size check above keeps these four indexes inside the view; further password bytes are
  // ignored.
  const std::array<uint8_t, 5> command = {
      kPwdAuthCommand, password[0], password[1], password[2], password[3]};
  return CheckTagAnswer(Transmit(command), "PWD_AUTH", kPackLength);
}

Result<Bytes> Ntag21xTagImpl::ReadSig() {
  const std::array<uint8_t, 2> command = {kReadSigCommand, 0x00};
  return CheckTagAnswer(Transmit(command), "READ_SIG", kSignatureLength);
}

Result<Bytes> Ntag21xTagImpl::Version() {
  const std::array<uint8_t, 1> command = {kGetVersionCommand};
  return CheckTagAnswer(Transmit(command), "GET_VERSION", kVersionLength);
}

TagDump NtagProductTag::Dump() { return DumpWithLayout(*this, layout_); }

Status NtagProductTag::WriteAuth0(uint8_t value) {
  // A write replaces the whole page, so the three bytes beside AUTH0 have to be read first. If
  // that read fails, nothing is written.
  const auto page = static_cast<uint8_t>(layout_.auth0_page);
  auto current = Read(page);
  if (!current) return Fail(current.error());
  // Read guarantees a whole page; bytes 0-2 stay as they are.
  const std::array<uint8_t, 4> data = {(*current)[0], (*current)[1],
                                       (*current)[2], value};
  auto written = Write(page, data);
  if (!written) return Fail(written.error());
  return Ok();
}

Status NtagProductTag::WritePACK(ByteView pack) {
  if (pack.size() < kPackLength) {
    return Fail("PACK too short: {} bytes, 2 needed", pack.size());
  }
  const std::array<uint8_t, 4> data = {pack[0], pack[1], 0x00, 0x00};
  // The cast keeps the page number because layout_ comes from the NTAG21x table, whose PACK pages
  // end at 230. The -1 of a layout without a PACK page would become 255.
  auto written = Write(static_cast<uint8_t>(layout_.pack_page), data);
  if (!written) return Fail(written.error());
  return Ok();
}

Status NtagProductTag::WritePWD(ByteView password) {
  if (password.size() < kPasswordLength) {
    return Fail("Password too short: {} bytes, 4 needed", password.size());
  }
  auto written = Write(static_cast<uint8_t>(layout_.pwd_page),
                       password.first(kPasswordLength));
  if (!written) return Fail(written.error());
  return Ok();
}

namespace {

// The memory that a product's layout describes: its pages end with the last
// configuration page, and its user memory ends where they begin.
Type2Memory MemoryOf(const NxpLayout& layout, bool fast_read) {
  // For the NTAG213 this gives 44 + 1 = 45 pages, with user memory ending before page 40. The
  // layout must list at least one page.
  return Type2Memory{.pages = layout.config_pages.back().page + 1,
                     .user_end = layout.config_pages.front().page,
                     .fast_read = fast_read};
}

}  // namespace

ProductType Ntag21xModel(ProductType product) {
  switch (product) {
    case ProductType::kNtag213F:
      return ProductType::kNtag213;
    case ProductType::kNtag216F:
      return ProductType::kNtag216;
    default:
      // Whatever the product, the result is a key of the layout table, which Ntag21xLayout relies
      // on.
      return Ntag21xLayouts().contains(product) ? product
                                                : ProductType::kNtag213;
  }
}

const NxpLayout& Ntag21xLayout(ProductType product) {
  // at() would throw on a missing key, but the model is always one of the table's keys.
  return Ntag21xLayouts().at(Ntag21xModel(product));
}

std::shared_ptr<Ntag203Tag> NewNtag203Tag(
    std::shared_ptr<ProductTag> product_tag) {
  return std::make_shared<Ntag203TagImpl>(std::make_shared<Type2TagImpl>(
      std::move(product_tag), MemoryOf(Ntag203Layout(), false)));
}

std::shared_ptr<Ntag21xTag> NewNtag21xTag(
    std::shared_ptr<ProductTag> product_tag) {
  // Taken before product_tag is moved from below, since the pointer is null afterwards.
  const ProductType product = product_tag->Product();
  auto common = std::make_shared<Ntag21xTagImpl>(std::make_shared<Type2TagImpl>(
      std::move(product_tag), MemoryOf(Ntag21xLayout(product), true)));
  return std::make_shared<NtagProductTag>(std::move(common), product);
}

std::shared_ptr<Ntag21xTag> GetNtag21x(const Tag& tag) {
  std::any tech = tag.GetTech(kNtag21xTechName);
  // The pointer form of any_cast gives null instead of throwing when the tag has no such
  // technology. It matches the exact type only, so the object must have been attached as a
  // shared_ptr to Ntag21xTag, not to a derived class.
  if (auto* ntag = std::any_cast<std::shared_ptr<Ntag21xTag>>(&tech)) {
    return *ntag;
  }
  return nullptr;
}

std::shared_ptr<Ntag203Tag> GetNtag203(const Tag& tag) {
  std::any tech = tag.GetTech(kNtag203TechName);
  if (auto* ntag = std::any_cast<std::shared_ptr<Ntag203Tag>>(&tech)) {
    return *ntag;
  }
  return nullptr;
}

}  // namespace ostrel::nfc
