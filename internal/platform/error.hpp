// Error values: a message, to which each layer that a failure passes through adds its context.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A new error from a fixed text holding one "%w", the inner message taking the
  // placeholder's place. Only the text is kept: it is all that callers read.
  static Error Wrap(std::string_view format, const Error& inner);

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// An error on its way into an Expected.
template <typename E>
class Unexpected {
 public:
  explicit Unexpected(E e) : error_(std::move(e)) {}
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};
template <typename E>
Unexpected(E) -> Unexpected<E>;

// Either a value or an error, never both: the shape of C++23's std::expected, kept small
// and our own so that every compiler here (clang 14's libstdc++ support lacks it) builds it.
template <typename T, typename E>
class Expected {
 public:
  template <typename U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Expected>)
      Expected(U&& value)
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename G>
  Expected(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class Expected<void, E> {
 public:
  Expected() = default;
  template <typename G>
  Expected(Unexpected<G> u) : error_(std::move(u).error()) {}

  bool has_value() const { return !error_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

// Operations hand back either their value or an error, never both.
template <typename T>
using Result = Expected<T, Error>;
using Status = Expected<void, Error>;

inline Unexpected<Error> Fail(std::string message) { return Unexpected(Error(std::move(message))); }
inline Unexpected<Error> Fail(std::string_view format, const Error& inner) {
  return Unexpected(Error::Wrap(format, inner));
}

// The error of a failed result, handed on unchanged: `if (!r) return Propagate(r);`.
template <typename T, typename E>
Unexpected<E> Propagate(const Expected<T, E>& failed) {
  return Unexpected(failed.error());
}

// Replaces the last occurrence of placeholder ("%w", "%v", "%s") in format with text. The
// placeholder ends a fixed text, and a quoted name put into the text before it (a path, a
// URL) may hold a "%w" of its own.
std::string Substitute(std::string_view format, std::string_view placeholder,
                       std::string_view text);

// A text in double quotes, safe to show on one line: quotes, backslashes and control
// characters are escaped, other bytes outside printable ASCII are written as \xNN, and a
// text longer than max_bytes is cut there and marked with "...".
std::string Quote(std::string_view text, size_t max_bytes = 64);

// The bound for quoting a path or an address that a message names: the longest path Linux
// takes (PATH_MAX), so that the name is shown whole.
inline constexpr size_t kMaxQuotedName = 4096;

}  // namespace platform
