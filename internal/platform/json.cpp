#include "platform/json.hpp"

#include <algorithm>
#include <istream>
#include <streambuf>

#include "platform/text.hpp"

namespace platform {
namespace {

// A stream buffer that hands the parser what read(2) gives, never waiting for more than
// the parser asks for, and records how the input ended.
class ReaderBuf : public std::streambuf {
 public:
  explicit ReaderBuf(Reader& in) : in_(in) {}

  bool hit_end() const { return hit_end_; }
  bool saw_value_byte() const { return saw_value_byte_; }
  bool starts_with_bom_byte() const { return bom_byte_; }
  bool too_large() const { return too_large_; }
  const std::optional<Error>& read_error() const { return read_error_; }

 protected:
  int_type underflow() override {
    if (hit_end_) return traits_type::eof();
    if (total_ >= kMaxJsonBytes) {
      too_large_ = hit_end_ = true;
      return traits_type::eof();
    }
    auto n = in_.Read(buf_, std::min(sizeof buf_, kMaxJsonBytes - total_));
    if (!n || *n == 0) {
      if (!n) read_error_ = n.error();
      hit_end_ = true;
      return traits_type::eof();
    }
    if (first_read_ && static_cast<unsigned char>(buf_[0]) == 0xEF) {
      // 0xEF cannot start a JSON text, so the input is refused here: stopping now keeps the
      // parser from waiting for the rest of a byte-order mark.
      bom_byte_ = true;
      hit_end_ = true;
      setg(buf_, buf_, buf_ + 1);
      return traits_type::to_int_type(buf_[0]);
    }
    first_read_ = false;
    total_ += *n;
    for (size_t i = 0; i < *n && !saw_value_byte_; ++i) {
      saw_value_byte_ = !IsBlank(buf_[i]);
    }
    setg(buf_, buf_, buf_ + *n);
    return traits_type::to_int_type(buf_[0]);
  }

 private:
  Reader& in_;
  char buf_[64 * 1024];
  bool first_read_ = true;
  bool hit_end_ = false;
  bool saw_value_byte_ = false;
  bool bom_byte_ = false;
  bool too_large_ = false;
  size_t total_ = 0;  // bytes handed to the parser so far
  std::optional<Error> read_error_;
};

}  // namespace

// The quoted input ("last read: '...'") is kept short and printable so that the message
// stays one line.
std::string CleanJsonParserMessage(std::string msg) {
  if (msg.starts_with("[json.exception.")) {
    if (auto end = msg.find("] "); end != std::string::npos) msg.erase(0, end + 2);
  }
  static constexpr std::string_view kLastRead = "last read: '";
  if (auto at = msg.find(kLastRead); at != std::string::npos) {
    size_t from = at + kLastRead.size();
    size_t to = msg.find("'; ", from);
    if (to == std::string::npos) to = msg.rfind('\'');
    if (to == std::string::npos || to < from) to = msg.size();
    std::string_view token(msg.data() + from, to - from);
    constexpr size_t kKeep = 40;
    bool cut = token.size() > kKeep;
    if (cut) token.remove_prefix(token.size() - kKeep);
    std::string quoted = cut ? "..." : "";
    for (unsigned char c : token) {
      if (c >= 0x20 && c < 0x7f) {
        quoted += static_cast<char>(c);
      } else {
        AppendHexEscape(quoted, c);
      }
    }
    msg = msg.substr(0, from) + quoted + msg.substr(to);
  }
  constexpr size_t kMaxMessage = 300;
  if (msg.size() > kMaxMessage) msg = msg.substr(0, kMaxMessage) + "...";
  return msg;
}

bool JsonTokenSpan::Add(std::string_view data, size_t max) {
  for (char ch : data) {
    switch (state_) {
      case kString:
        if (ch == '\\') state_ = kEscape;
        if (ch == '"') state_ = kOutside;
        break;
      case kEscape:
        state_ = kString;
        break;
      case kNumber:
        if (IsDigit(ch) || ch == '+' || ch == '-' || ch == '.' || ch == 'e' || ch == 'E') break;
        state_ = kOutside;
        [[fallthrough]];
      case kOutside:
        // Where the lexer starts a token of its own, and forgets what it kept before.
        if (ch == '"' || ch == '-' || IsDigit(ch)) {
          state_ = ch == '"' ? kString : kNumber;
          span_ = 0;
        }
        break;
    }
    if (++span_ > max) return false;
  }
  return true;
}

namespace {

// Forwards events to the caller's handler, bounding the depth and keeping the first error.
class Guard : public JsonSax {
 public:
  explicit Guard(JsonSax& next) : next_(next) {}

  std::optional<std::string> syntax_error;
  bool too_deep = false;

  bool null() override { return next_.null(); }
  bool boolean(bool v) override { return next_.boolean(v); }
  bool number_integer(number_integer_t v) override { return next_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return next_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override {
    return next_.number_float(v, s);
  }
  bool string(string_t& v) override { return next_.string(v); }
  bool binary(binary_t& v) override { return next_.binary(v); }
  bool key(string_t& v) override { return next_.key(v); }
  bool start_object(std::size_t n) override { return enter() && next_.start_object(n); }
  bool end_object() override {
    --depth_;
    return next_.end_object();
  }
  bool start_array(std::size_t n) override { return enter() && next_.start_array(n); }
  bool end_array() override {
    --depth_;
    return next_.end_array();
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    syntax_error = CleanJsonParserMessage(ex.what());
    return false;
  }

 private:
  bool enter() {
    if (++depth_ > kMaxJsonDepth) too_deep = true;
    return !too_deep;
  }

  JsonSax& next_;
  size_t depth_ = 0;
};

}  // namespace

Status ReadFirstJsonValue(Reader& in, JsonSax& handler) {
  ReaderBuf buf(in);
  std::istream stream(&buf);
  Guard guard(handler);
  bool ok = Json::sax_parse(stream, &guard, Json::input_format_t::json, /*strict=*/false);
  if (ok) return {};
  if (buf.starts_with_bom_byte()) {
    return Fail(
        "invalid character '\\xef' at the start of the input (a byte-order mark is "
        "not accepted)");
  }
  if (buf.too_large()) {
    return Fail("value larger than " + std::to_string(kMaxJsonBytes >> 20) + " MiB");
  }
  if (guard.too_deep) {
    return Fail("value nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  if (buf.read_error()) return Unexpected(*buf.read_error());
  if (buf.hit_end()) return Fail(buf.saw_value_byte() ? "unexpected EOF" : "EOF");
  return Fail(guard.syntax_error.value_or("invalid JSON"));
}

namespace {
template <typename J>
Result<std::string> dumpLine(const J& value) {
  try {
    return value.dump() + "\n";
  } catch (const nlohmann::json::exception& ex) {
    return Fail(CleanJsonParserMessage(ex.what()));
  }
}
}  // namespace

Result<std::string> DumpJsonLine(const Json& value) { return dumpLine(value); }
Result<std::string> DumpJsonLine(const OrderedJson& value) { return dumpLine(value); }

}  // namespace platform
