// What the API's handlers share: paging values, JSON answers, the error
// body, and the decoding of request bodies.
#ifndef OSTREL_SERVICE_CONTROLLERS_RESPONSES_H_
#define OSTREL_SERVICE_CONTROLLERS_RESPONSES_H_

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/context.h"
#include "service/models/json.h"
#include "service/models/service_error.h"
#include "service/models/translate.h"

namespace ostrel::service {

// Request bodies nest at most this deep; deeper ones are refused as a
// binding failure before anything walks them.
inline constexpr size_t kMaxJsonDepth = kMaxRequestDepth;

struct LimitAndOffset {
  int64_t limit = 20;
  int64_t offset = 0;
};

// limit: a decimal integer from 1 to 50, else 20. offset: any decimal
// integer (negative ones too), else 0.
LimitAndOffset LimitAndOffsetParser(std::string_view limit,
                                    std::string_view offset);

// The JSON text of a value; never fails (invalid UTF-8 becomes U+FFFD).
// With `safe_encoding` "<", ">" and "&" are written as they are; without it
// they are written as "\u003c", "\u003e" and "\u0026".
std::string JSONMarshal(const OrderedJson& value, bool safe_encoding);

// The translation function of the process-wide catalogue for `locale`; a
// key without a text, or a language without a catalogue, gives the key.
TranslateFunc TranslatorFor(std::string_view locale);

// The error body {"error_message": "<message>", "error_info": "<info>"},
// both translated into `locale` and written as JSON strings.
std::string ErrorBody(std::string_view message, std::string_view info,
                      std::string_view locale);

// Answers `code` with the error body, records the body as an error of the
// request (the request log shows it) and stops the chain.
void RespondWithError(int code, std::string_view info, std::string_view message,
                      std::string_view locale, http::Context& c);
void RespondWithError(const ServiceError& error, std::string_view locale,
                      http::Context& c);

// Answers 200 with the value's JSON (safe encoding).
void RespondWithJson(const OrderedJson& value, http::Context& c);
// 200 with JSON text the caller wrote as DumpJson would.
void RespondWithJsonText(std::string text, http::Context& c);

// Parses a request body as the service parses any request JSON, refusing
// bodies nested deeper than kMaxJsonDepth ("JSON nested deeper than 64
// levels"). Any other error text is the reader's, without its error number.
Result<nlohmann::json> ParseBody(std::string_view body);

// The request's locale as the locale middleware stored it; fails the
// handler (500) when it is missing.
std::string RequestLocale(const http::Context& c);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_CONTROLLERS_RESPONSES_H_
