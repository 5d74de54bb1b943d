// A tag is a target together with the technologies discovered on it.
#ifndef OSTREL_NFC_CORE_TAG_H_
#define OSTREL_NFC_CORE_TAG_H_

#include <any>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::nfc {

class NfcTarget;

// One technology: a name ("Product", "Ndef", "Ntag21x"...) and the object
// that offers its operations.
class TagTech {
 public:
  virtual ~TagTech() = default;
  virtual std::string Name() const = 0;
  virtual std::any Tech() const = 0;
};

class TagTechImpl : public TagTech {
 public:
  TagTechImpl(std::string name, std::any tech)
      : name_(std::move(name)), tech_(std::move(tech)) {}
  std::string Name() const override { return name_; }
  std::any Tech() const override { return tech_; }

 private:
  const std::string name_;
  const std::any tech_;
};

using TagTechs = std::vector<std::shared_ptr<TagTech>>;

inline std::shared_ptr<TagTech> NewTagTech(std::string name, std::any tech) {
  return std::make_shared<TagTechImpl>(std::move(name), std::move(tech));
}

class Tag {
 public:
  virtual ~Tag() = default;
  virtual std::shared_ptr<NfcTarget> GetTarget() const = 0;
  // The object of the first technology named exactly `name`, or empty.
  virtual std::any GetTech(const std::string& name) const = 0;
  // Technology names in the order they were attached.
  virtual std::vector<std::string> GetTechList() const = 0;
  virtual bool HasTech(const std::string& name) const = 0;
};

// The one tag implementation; built after discovery and never changed.
class TagImpl : public Tag {
 public:
  TagImpl(std::shared_ptr<NfcTarget> target, TagTechs techs)
      : target_(std::move(target)), techs_(std::move(techs)) {}

  std::shared_ptr<NfcTarget> GetTarget() const override { return target_; }
  std::any GetTech(const std::string& name) const override;
  std::vector<std::string> GetTechList() const override;
  bool HasTech(const std::string& name) const override;

 private:
  const std::shared_ptr<NfcTarget> target_;
  const TagTechs techs_;
};

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_TAG_H_
