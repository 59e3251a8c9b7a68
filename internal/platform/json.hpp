// Reading the first JSON value (RFC 8259) of a byte stream as a sequence of SAX events.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/io.hpp"

namespace platform {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;  // members kept in the order they were added
using JsonSax = nlohmann::json_sax<Json>;

// Deepest nesting of arrays and objects that a value may have, and its largest size: a
// request is a few hundred bytes, and one that would fill the memory is refused instead.
inline constexpr size_t kMaxJsonDepth = 10000;
inline constexpr size_t kMaxJsonBytes = 64u << 20;

// Delivers the events of the first value on in to handler, and returns as soon as that value
// is complete, without reading further: whatever follows it is left unread. A value of a
// stream that ends before it starts fails with "EOF", one cut short with "unexpected EOF".
// The handler's parse_error is never called; a syntax error is returned instead. A handler
// must accept every event; it keeps its own account of values it does not want.
//
// Refused beyond the grammar: a byte-order mark, invalid UTF-8 (also in escapes: lone
// surrogates), numbers beyond the range of a double, nesting deeper than kMaxJsonDepth and
// a value (with the blanks before it) longer than kMaxJsonBytes.
Status ReadFirstJsonValue(Reader& in, JsonSax& handler);

// How many bytes of a JSON text have gone by since a string or a number last began: nlohmann's
// lexer keeps all of them (blanks included) for its messages, and on an error copies them
// twice with each control character written 8 bytes wide. A bound on this span bounds that
// memory, and the message, whatever the text holds.
class JsonTokenSpan {
 public:
  // Counts data; false once the span is past max.
  bool Add(std::string_view data, size_t max);

 private:
  enum State { kOutside, kString, kEscape, kNumber };
  State state_ = kOutside;
  size_t span_ = 0;
};

// The parser's message, without its "[json.exception...] " tag, its quoted input kept short
// and printable: one line of at most a few hundred bytes.
std::string CleanJsonParserMessage(std::string msg);

// Compact text of a value, with a line feed after it; fails on texts that are not UTF-8.
Result<std::string> DumpJsonLine(const Json& value);
Result<std::string> DumpJsonLine(const OrderedJson& value);

}  // namespace platform
