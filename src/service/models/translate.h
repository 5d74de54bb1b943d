// The translation function that resources are translated with before they
// are sent: it gives the text of a message key in one language, or the key
// itself when the catalogue has none. The process-wide catalogue hands out
// functions of exactly this type.
#ifndef OSTREL_SERVICE_MODELS_TRANSLATE_H_
#define OSTREL_SERVICE_MODELS_TRANSLATE_H_

#include <functional>
#include <string>
#include <string_view>

namespace ostrel::service {

using TranslateFunc = std::function<std::string(std::string_view)>;

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_TRANSLATE_H_
