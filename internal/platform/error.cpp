#include "platform/error.hpp"

#include "platform/text.hpp"

namespace platform {

Error Error::Wrap(std::string_view format, const Error& inner) {
  return Error(Substitute(format, "%w", inner.message()));
}

std::string Substitute(std::string_view format, std::string_view placeholder,
                       std::string_view text) {
  std::string out(format);
  if (auto at = out.rfind(placeholder); at != std::string::npos) {
    out.replace(at, placeholder.size(), text);
  }
  return out;
}

std::string Quote(std::string_view text, size_t max_bytes) {
  std::string out = "\"";
  for (unsigned char c : text.substr(0, max_bytes)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          AppendHexEscape(out, c);
        }
    }
  }
  out += '"';
  if (text.size() > max_bytes) out += "...";
  return out;
}

}  // namespace platform
