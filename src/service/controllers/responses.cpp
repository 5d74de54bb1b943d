/*
 * Turns handler results into HTTP answers and request text into checked values. Success goes out
 * through RespondWithJson, or RespondWithJsonText when the text is already JSON; failure goes
 * through RespondWithError, which has ErrorBody translate and quote both strings and then stops
 * the chain. Bad paging text quietly becomes a default, while a body that ParseBody cannot read
 * comes back as an error for the handler to answer.
 */
#include "service/controllers/responses.h"

#include <charconv>

#include "lib/catalogue.h"

namespace ostrel::service {
namespace {

std::optional<int64_t> ParseInt(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // A leading "+" is a sign, as decimal integers are usually read.
  if (*first == '+') ++first;
  int64_t value = 0;
  // from_chars stops at the first character it cannot use, so `end` has to reach `last`: "12x"
  // stops at "x" and gives no value. A number too large for int64_t is reported through `ec` and
  // gives none either.
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

// A JSON string literal of `text`.
std::string JsonString(std::string_view text) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

LimitAndOffset LimitAndOffsetParser(std::string_view limit,
                                    std::string_view offset) {
  LimitAndOffset paging;
  // An out-of-range limit is not clamped: "51" leaves the default 20, not 50.
  if (auto value = ParseInt(limit); value && *value >= 1 && *value <= 50) {
    paging.limit = *value;
  }
  if (auto value = ParseInt(offset)) paging.offset = *value;
  return paging;
}

std::string JSONMarshal(const OrderedJson& value, bool safe_encoding) {
  std::string text = DumpJson(value);
  if (safe_encoding) return text;
  // These characters appear only inside strings of the JSON text.
  std::string escaped;
  // This is a lower bound, as each escape turns one byte into six.
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<':
        escaped += "\\u003c";
        break;
      case '>':
        escaped += "\\u003e";
        break;
      case '&':
        escaped += "\\u0026";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

TranslateFunc TranslatorFor(std::string_view locale) {
  auto translate = lib::CatalogueTranslateFunc(locale);
  if (translate) return std::move(*translate);
  return [](std::string_view key) { return std::string(key); };
}

std::string ErrorBody(std::string_view message, std::string_view info,
                      std::string_view locale) {
  const TranslateFunc translate = TranslatorFor(locale);
  return "{\"error_message\": " + JsonString(translate(message)) +
         ", \"error_info\": " + JsonString(translate(info)) + "}";
}

// `info` precedes `message` here but follows it in ErrorBody. Both are string views, so swapped
// arguments would still compile.
void RespondWithError(int code, std::string_view info, std::string_view message,
                      std::string_view locale, http::Context& c) {
  std::string body = ErrorBody(message, info, locale);
  // The body is recorded first because the next line moves it away.
  c.AddError(body);
  c.Write(code, std::move(body));
  c.Abort();
}

void RespondWithError(const ServiceError& error, std::string_view locale,
                      http::Context& c) {
  RespondWithError(error.Code(), error.Info(), error.Message(), locale, c);
}

void RespondWithJson(const OrderedJson& value, http::Context& c) {
  c.Write(200, JSONMarshal(value, true));
}

void RespondWithJsonText(std::string text, http::Context& c) {
  c.Write(200, std::move(text));
}

Result<nlohmann::json> ParseBody(std::string_view body) {
  Result<nlohmann::json> value = ParseJson(body);
  if (value) return value;
  if (value.error() == TooDeepError(kMaxJsonDepth)) {
    return Fail("JSON nested deeper than {} levels", kMaxJsonDepth);
  }
  // The reader's text without its own error number.
  std::string_view what = value.error().message();
  // For example, "[json.exception.parse_error.101] parse error" becomes "parse error".
  if (what.starts_with("[json.exception.")) {
    what.remove_prefix(std::min(what.find("] ") + 2, what.size()));
  }
  // The text goes in as an argument, so braces quoted from the body are not read as format fields.
  return Fail("{}", what);
}

std::string RequestLocale(const http::Context& c) {
  return c.MustGetString("locale");
}

}  // namespace ostrel::service
