// Something that ships its own message catalogues: a plugin, the tray.
#ifndef OSTREL_LIB_TRESOURCER_H_
#define OSTREL_LIB_TRESOURCER_H_

#include "lib/translator.h"

namespace ostrel::lib {

class TResourcer {
 public:
  virtual ~TResourcer() = default;

  // Catalogue files by file name ("en.json" → its bytes).
  virtual lib::TResource TResource() const = 0;
};

}  // namespace ostrel::lib

#endif  // OSTREL_LIB_TRESOURCER_H_
