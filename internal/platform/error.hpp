// Error values: a message and, when one failure wraps another, the inner error as its cause.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Error {
 public:
  // A plain error without a cause.
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A new error from a fixed text holding one "%w": the inner message takes the
  // placeholder's place and the inner error becomes the cause.
  static Error Wrap(std::string_view format, const Error& inner);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Operations hand back either their value or an error, never both.
template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(std::string_view format, const Error& inner) {
  return std::unexpected(Error::Wrap(format, inner));
}

// Replaces the first occurrence of placeholder ("%w", "%v", "%s") in format with text.
std::string Substitute(std::string_view format, std::string_view placeholder,
                       std::string_view text);

// A text in double quotes, safe to show on one line: quotes, backslashes and control
// characters are escaped, other bytes outside printable ASCII are written as \xNN, and a
// text longer than max_bytes is cut there and marked with "...".
std::string Quote(std::string_view text, size_t max_bytes = 64);

}  // namespace platform
