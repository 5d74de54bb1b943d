// The error convention of the whole code base.
//
// An operation that can fail returns Result<T> (Status when there is no value).
// The Error carries the exact, user-visible message text; a caller that wraps
// a cause prefixes a sentence of its own ("NDEF message read error. <cause>").
// Nothing throws across module boundaries: library exceptions are caught where
// the library is called and turned into an Error.
#ifndef OSTREL_BASE_RESULT_H_
#define OSTREL_BASE_RESULT_H_

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace ostrel {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  // Returns a new error whose text is `format` filled with this error's text,
  // for instance Wrap("NDEF message read error. {}").
  template <typename... Args>
  Error Wrap(fmt::format_string<std::string_view, Args...> format,
             Args&&... args) const {
    return Error(fmt::format(format, std::string_view(message_),
                             std::forward<Args>(args)...));
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

template <typename T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

// Fail("Wrong transmit mode {}", mode) builds the unexpected value of any
// Result, so `return Fail(...)` works whatever T is.
template <typename... Args>
tl::unexpected<Error> Fail(fmt::format_string<Args...> format, Args&&... args) {
  return tl::unexpected<Error>(
      Error(fmt::format(format, std::forward<Args>(args)...)));
}

inline tl::unexpected<Error> Fail(Error error) {
  return tl::unexpected<Error>(std::move(error));
}

inline Status Ok() { return {}; }

}  // namespace ostrel

#endif  // OSTREL_BASE_RESULT_H_
