#include "platform/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace platform {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// Tokens gathered before expat is paused and the reader's caller takes them.
constexpr size_t kBatch = 64;
// Bytes handed to expat at a time.
constexpr size_t kChunk = 256 * 1024;

// Line of offset at in doc, counting "\n", "\r\n" and a lone "\r" as one line end each.
size_t lineAt(std::string_view doc, size_t at) {
  size_t line = 1;
  for (size_t i = 0; i < at && i < doc.size(); ++i) {
    if (doc[i] == '\n' || (doc[i] == '\r' && (i + 1 >= doc.size() || doc[i + 1] != '\n'))) ++line;
  }
  return line;
}

Error syntaxError(size_t line, std::string_view what) {
  return Error("XML syntax error on line " + std::to_string(line) + ": " + std::string(what));
}

// Offset of the first byte in text that does not begin a UTF-8 encoded XML character, or
// npos when every character is valid.
size_t firstInvalidChar(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned c = s[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || c > 0xF4 || i + len > n) return i;
    unsigned cp = c & (0x3F >> (len - 1));
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    bool ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) &&
              cp != 0xFFFE && cp != 0xFFFF;
    if (!ok) return i;
    i += len;
  }
  return std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value of pseudo-attribute name in the content of an XML declaration, if present.
std::optional<std::string_view> declValue(std::string_view content, std::string_view name) {
  for (size_t at = content.find(name); at != std::string_view::npos;
       at = content.find(name, at + 1)) {
    if (at > 0 && !isSpace(content[at - 1])) continue;
    size_t i = at + name.size();
    while (i < content.size() && isSpace(content[i])) ++i;
    if (i >= content.size() || content[i] != '=') continue;
    ++i;
    while (i < content.size() && isSpace(content[i])) ++i;
    if (i >= content.size() || (content[i] != '"' && content[i] != '\'')) continue;
    size_t end = content.find(content[i], i + 1);
    if (end == std::string_view::npos) continue;
    return content.substr(i + 1, end - i - 1);
  }
  return std::nullopt;
}

// Checks a processing instruction before the root; only the XML declaration matters.
Status checkInstruction(std::string_view doc, size_t at, std::string_view body) {
  size_t name_end = 0;
  while (name_end < body.size() && !isSpace(body[name_end])) ++name_end;
  if (body.substr(0, name_end) != "xml") return {};
  std::string_view content = body.substr(name_end);
  std::string where = "XML declaration on line " + std::to_string(lineAt(doc, at)) + ": ";
  if (auto v = declValue(content, "version"); v && *v != "1.0") {
    return Fail(where + "unsupported version " + Quote(*v) + "; only version 1.0 is read");
  }
  if (auto e = declValue(content, "encoding");
      e && !e->empty() && !equalsIgnoringCase(*e, "utf-8")) {
    return Fail(where + "unsupported encoding " + Quote(*e) + "; only UTF-8 is read");
  }
  return {};
}

// Checks "&...;" at doc[at] in character data before the root.
Status checkReference(std::string_view doc, size_t at, size_t& next) {
  size_t semi = doc.find(';', at);
  if (semi == std::string_view::npos || semi - at > 12) {
    return Unexpected(syntaxError(lineAt(doc, at), "invalid character entity"));
  }
  std::string_view name = doc.substr(at + 1, semi - at - 1);
  next = semi + 1;
  if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") return {};
  if (name.size() > 1 && name[0] == '#') {
    bool hex = name[1] == 'x';
    std::string_view digits = name.substr(hex ? 2 : 1);
    unsigned long cp = 0;
    bool ok = !digits.empty();
    for (char c : digits) {
      int v = c >= '0' && c <= '9'          ? c - '0'
              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : -1;
      if (v < 0 || cp > 0x10FFFF) {
        ok = false;
        break;
      }
      cp = cp * (hex ? 16 : 10) + static_cast<unsigned>(v);
    }
    ok = ok && (cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF));
    if (ok) return {};
    return Unexpected(
        syntaxError(lineAt(doc, at), "invalid character entity &" + std::string(name) + ";"));
  }
  return Unexpected(
      syntaxError(lineAt(doc, at), "undefined entity &" + std::string(name.substr(0, 12)) + ";"));
}

// Offset just past the ">" that ends the document type declaration starting at at.
Result<size_t> skipDoctype(std::string_view doc, size_t at) {
  char quote = 0;
  bool subset = false;
  for (size_t i = at; i < doc.size(); ++i) {
    char c = doc[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (subset && doc.substr(i).starts_with("<!--")) {
      size_t end = doc.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 2;
    } else if (c == '[') {
      subset = true;
    } else if (c == ']') {
      subset = false;
    } else if (c == '>' && !subset) {
      return i + 1;
    }
  }
  return Unexpected(syntaxError(lineAt(doc, doc.size()), "unexpected EOF"));
}

// Reads everything before the root's start tag and returns the offset of its "<".
Result<size_t> scanProlog(std::string_view doc) {
  size_t i = 0;
  auto fail = [&](size_t at, std::string_view what) {
    return Unexpected(syntaxError(lineAt(doc, at), what));
  };
  auto closeOf = [&](std::string_view end, size_t from) -> Result<size_t> {
    size_t at = doc.find(end, from);
    if (at == std::string_view::npos) return fail(doc.size(), "unexpected EOF");
    return at;
  };
  while (i < doc.size()) {
    std::string_view rest = doc.substr(i);
    size_t next;
    if (rest[0] == '&') {
      if (auto ok = checkReference(doc, i, next); !ok) return Unexpected(ok.error());
    } else if (rest[0] != '<') {
      next = doc.find_first_of("<&", i);
      if (next == std::string_view::npos) next = doc.size();
    } else if (rest.starts_with("<?")) {
      auto end = closeOf("?>", i + 2);
      if (!end) return Unexpected(end.error());
      if (auto ok = checkInstruction(doc, i, doc.substr(i + 2, *end - i - 2)); !ok) {
        return Unexpected(ok.error());
      }
      next = *end + 2;
    } else if (rest.starts_with("<!--")) {
      auto end = closeOf("-->", i + 4);
      if (!end) return Unexpected(end.error());
      if (auto dash = doc.substr(i + 4, *end - i - 4).find("--"); dash != std::string_view::npos) {
        return fail(i + 4 + dash, "invalid sequence \"--\" not allowed in comments");
      }
      next = *end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      auto end = closeOf("]]>", i + 9);
      if (!end) return Unexpected(end.error());
      next = *end + 3;
    } else if (rest.starts_with("<!DOCTYPE")) {
      auto end = skipDoctype(doc, i + 9);
      if (!end) return Unexpected(end.error());
      next = *end;
    } else if (rest.starts_with("<!")) {
      return fail(i, "invalid markup before the root element");
    } else if (rest.starts_with("</")) {
      return fail(i, "unexpected end element before the root element");
    } else {
      next = i;
    }
    if (auto bad = firstInvalidChar(doc.substr(i, next - i)); bad != std::string_view::npos) {
      return fail(i + bad, "invalid UTF-8 or character outside the XML range");
    }
    if (next == i) return i;  // the root's start tag
    i = next;
  }
  return Fail("EOF");
}

// Splits "prefix:local"; a name with no colon, or more than one, or an empty side, is all local.
std::pair<std::string_view, std::string_view> splitName(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size() ||
      name.find(':', colon + 1) != std::string_view::npos) {
    return {{}, name};
  }
  return {name.substr(0, colon), name.substr(colon + 1)};
}

}  // namespace

struct XmlReader::Impl {
  std::string_view doc;
  size_t lines_before_root = 0;
  XML_Parser parser = nullptr;

  // Tokens that expat produced since it was last resumed, [0, count); the slots are reused,
  // keeping their strings' capacity, so that tokens cost no allocation once warm.
  std::vector<XmlToken> tokens = std::vector<XmlToken>(kBatch + 4);
  size_t count = 0;
  size_t next = 0;
  // Namespace URIs, each stored once; tokens refer to them.
  std::unordered_set<std::string> uris;
  size_t fed = 0;  // bytes handed to expat so far
  bool paused = false;
  bool pause_asked = false;
  bool root_closed = false;
  std::optional<Error> error;

  // Namespace bindings in scope, innermost last, and where each open element's begin.
  std::vector<std::pair<std::string, std::string_view>> bindings;
  std::vector<size_t> marks;

  ~Impl() {
    if (parser) XML_ParserFree(parser);
  }

  std::string_view resolve(std::string_view prefix, bool is_attr) const {
    if (prefix == "xml") return kXmlNamespace;
    if (prefix == "xmlns") return kXmlnsNamespace;
    if (prefix.empty() && is_attr) return {};
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    return {};
  }

  std::string_view intern(const char* uri) { return *uris.emplace(uri).first; }

  // The next free slot, emptied but keeping its capacity.
  XmlToken& push(XmlToken::Kind kind) {
    if (count == tokens.size()) tokens.emplace_back();
    XmlToken& t = tokens[count++];
    t.kind = kind;
    t.name.space = {};
    t.name.local.clear();
    t.attrs.clear();
    t.text.clear();
    return t;
  }

  void maybePause() {
    if (count >= kBatch && !pause_asked && !root_closed) {
      pause_asked = true;
      XML_StopParser(parser, XML_TRUE);
    }
  }

  static void onStart(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* r = static_cast<Impl*>(self);
    r->marks.push_back(r->bindings.size());
    for (size_t i = 0; atts[i]; i += 2) {
      std::string_view a = atts[i];
      if (a == "xmlns") r->bindings.emplace_back("", r->intern(atts[i + 1]));
      if (a.starts_with("xmlns:") && a.size() > 6) {
        r->bindings.emplace_back(a.substr(6), r->intern(atts[i + 1]));
      }
    }
    XmlToken& t = r->push(XmlToken::kStart);
    auto [prefix, local] = splitName(name);
    t.name.space = r->resolve(prefix, false);
    t.name.local = local;
    for (size_t i = 0; atts[i]; i += 2) {
      auto [apfx, alocal] = splitName(atts[i]);
      t.attrs.push_back({{r->resolve(apfx, true), std::string(alocal)}, atts[i + 1]});
    }
    r->maybePause();
  }

  static void onEnd(void* self, const XML_Char*) {
    auto* r = static_cast<Impl*>(self);
    r->push(XmlToken::kEnd);
    r->bindings.resize(r->marks.back());
    r->marks.pop_back();
    if (r->marks.empty()) {
      // The root has closed: nothing after it is read.
      r->root_closed = true;
      XML_StopParser(r->parser, XML_FALSE);
      return;
    }
    r->maybePause();
  }

  static void onText(void* self, const XML_Char* s, int len) {
    auto* r = static_cast<Impl*>(self);
    if (r->count == 0 || r->tokens[r->count - 1].kind != XmlToken::kText) {
      r->push(XmlToken::kText);
    }
    r->tokens[r->count - 1].text.append(s, static_cast<size_t>(len));
    r->maybePause();
  }

  // Runs expat until it has produced tokens, finished or failed. The document is handed
  // over in pieces, so that expat's copy of what is left when it pauses stays small.
  void fill() {
    count = next = 0;
    while (count == 0 && !root_closed && !error) {
      pause_asked = false;
      XML_Status status;
      if (paused) {
        status = XML_ResumeParser(parser);
      } else {
        size_t n = std::min(kChunk, doc.size() - fed);
        const char* piece = doc.data() + fed;
        fed += n;
        status = XML_Parse(parser, piece, static_cast<int>(n), fed == doc.size());
      }
      paused = status == XML_STATUS_SUSPENDED;
      if (status == XML_STATUS_ERROR && !root_closed) {
        XML_Error code = XML_GetErrorCode(parser);
        size_t line = lines_before_root + XML_GetCurrentLineNumber(parser);
        bool at_end = code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
                      code == XML_ERROR_UNCLOSED_CDATA_SECTION || code == XML_ERROR_PARTIAL_CHAR;
        error = syntaxError(line, at_end ? "unexpected EOF" : XML_ErrorString(code));
      } else if (status == XML_STATUS_OK && fed == doc.size() && !root_closed) {
        error = syntaxError(lineAt(doc, doc.size()), "unexpected EOF");
      }
    }
  }
};

XmlReader::XmlReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XmlReader::~XmlReader() = default;

Result<std::unique_ptr<XmlReader>> XmlReader::Open(std::string_view document) {
  auto root = scanProlog(document);
  if (!root) return Unexpected(root.error());
  auto impl = std::make_unique<Impl>();
  impl->doc = document;
  impl->fed = *root;
  impl->lines_before_root = lineAt(document, *root) - 1;
  impl->parser = XML_ParserCreate("UTF-8");
  if (!impl->parser) return Fail("out of memory for the XML parser");
  XML_SetUserData(impl->parser, impl.get());
  XML_SetElementHandler(impl->parser, Impl::onStart, Impl::onEnd);
  XML_SetCharacterDataHandler(impl->parser, Impl::onText);
  return std::unique_ptr<XmlReader>(new XmlReader(std::move(impl)));
}

Result<const XmlToken*> XmlReader::Next() {
  Impl& r = *impl_;
  if (r.next == r.count) r.fill();
  if (r.next == r.count) {
    if (r.error) return Unexpected(*r.error);
    return nullptr;
  }
  return &r.tokens[r.next++];
}

Status XmlReader::ReadText(std::string& text) {
  text.clear();
  for (size_t depth = 0;;) {
    auto tok = Next();
    if (!tok) return Unexpected(tok.error());
    if (!*tok) return Fail("XML reader: element read past the end of the document");
    switch ((*tok)->kind) {
      case XmlToken::kStart:
        ++depth;
        break;
      case XmlToken::kEnd:
        if (depth == 0) return {};
        --depth;
        break;
      case XmlToken::kText:
        if (depth != 0) break;
        // The usual case, one piece of text: hand its buffer over instead of copying it.
        if (text.empty()) {
          text.swap(impl_->tokens[impl_->next - 1].text);
        } else {
          text += (*tok)->text;
        }
        break;
    }
  }
}

Status XmlReader::Skip() {
  for (size_t depth = 0;;) {
    auto tok = Next();
    if (!tok) return Unexpected(tok.error());
    if (!*tok) return Fail("XML reader: element read past the end of the document");
    if ((*tok)->kind == XmlToken::kStart) ++depth;
    if ((*tok)->kind == XmlToken::kEnd && depth-- == 0) return {};
  }
}

}  // namespace platform
