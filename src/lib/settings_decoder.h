// A plugin whose live settings record the shell may replace before start.
#ifndef OSTREL_LIB_SETTINGS_DECODER_H_
#define OSTREL_LIB_SETTINGS_DECODER_H_

#include <string_view>

#include "base/result.h"

namespace ostrel::lib {

class SettingsDecoder {
 public:
  virtual ~SettingsDecoder() = default;

  // Decodes a YAML document over the live settings record: a key the record
  // has replaces that field, a key it lacks is ignored, a field the document
  // does not mention keeps its value, and an empty or null document changes
  // nothing. On failure (not YAML, not a mapping, a value of the wrong type)
  // nothing changes.
  virtual Status DecodeSettings(std::string_view yaml) = 0;
};

}  // namespace ostrel::lib

#endif  // OSTREL_LIB_SETTINGS_DECODER_H_
