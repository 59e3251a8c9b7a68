#include "platform/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "platform/text.hpp"

namespace platform {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
// Tokens, and bytes of text, gathered before expat is paused and the caller takes them.
constexpr size_t kBatch = 64;
constexpr size_t kBatchText = 64 * 1024;
// Bytes asked of the source at a time.
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kPrologChunk = 64 * 1024;

Error syntaxError(size_t line, std::string_view what) {
  return Error("XML syntax error on line " + std::to_string(line) + ": " + std::string(what));
}

Error refusal(size_t line, std::string_view what) {
  return Error("XML document refused on line " + std::to_string(line) + ": " + std::string(what));
}

// Memory that expat takes, for all parsers together (the reader runs on one thread): a
// request past kXmlParserMemory is refused, and expat fails with "out of memory".
size_t parser_memory = 0;
constexpr size_t kHeader = alignof(std::max_align_t);

void* parserMalloc(size_t n) {
  if (n > kXmlParserMemory - parser_memory) return nullptr;
  auto* p = static_cast<char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &n, sizeof n);
  parser_memory += n;
  return p + kHeader;
}

void parserFree(void* q) {
  if (!q) return;
  char* p = static_cast<char*>(q) - kHeader;
  size_t n;
  std::memcpy(&n, p, sizeof n);
  parser_memory -= n;
  std::free(p);
}

void* parserRealloc(void* q, size_t n) {
  if (!q) return parserMalloc(n);
  char* p = static_cast<char*>(q) - kHeader;
  size_t old;
  std::memcpy(&old, p, sizeof old);
  if (n > old && n - old > kXmlParserMemory - parser_memory) return nullptr;
  auto* np = static_cast<char*>(std::realloc(p, n + kHeader));
  if (!np) return nullptr;
  std::memcpy(np, &n, sizeof n);
  parser_memory = parser_memory - old + n;
  return np + kHeader;
}

const XML_Memory_Handling_Suite kParserMemory = {parserMalloc, parserRealloc, parserFree};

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

// The end of text less a UTF-8 sequence that more bytes may still complete.
size_t completeChars(std::string_view text) {
  size_t end = text.size();
  for (size_t k = end; k > 0 && end - k < 3;) {
    auto c = static_cast<unsigned char>(text[--k]);
    if ((c & 0xC0) == 0x80) continue;
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return k + len > end ? k : end;
  }
  return end;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that may begin, and continue, an XML name: those of ASCII as XML 1.0 has them,
// and, leniently, every character past ASCII.
bool isNameStart(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// What is wrong with the content of an XML declaration, what follows "<?xml" up to "?>",
// by XML 1.0's grammar: a version, then an encoding and a standalone declaration, each
// optional, each after a blank, in that order, with their values as the grammar has them.
// Empty when it is well-formed. The pseudo-attributes found are put in values.
std::string declarationFault(std::string_view content,
                             std::optional<std::string_view> (&values)[3]) {
  static constexpr std::string_view kNames[] = {"version", "encoding", "standalone"};
  size_t i = 0, n = content.size(), next_name = 0;
  for (;;) {
    size_t blank = i;
    while (i < n && isSpace(content[i])) ++i;
    if (i == n) break;
    size_t name_end = i;
    while (name_end < n && isNameChar(content[name_end])) ++name_end;
    std::string_view name = content.substr(i, name_end - i);
    size_t k = next_name;
    while (k < 3 && kNames[k] != name) ++k;
    if (i == blank || k == 3) return "invalid XML declaration";
    for (i = name_end; i < n && isSpace(content[i]);) ++i;
    if (i == n || content[i] != '=') return "invalid XML declaration";
    for (++i; i < n && isSpace(content[i]);) ++i;
    if (i == n || (content[i] != '"' && content[i] != '\'')) return "invalid XML declaration";
    size_t end = content.find(content[i], i + 1);
    if (end == std::string_view::npos) return "invalid XML declaration";
    values[k] = content.substr(i + 1, end - i - 1);
    next_name = k + 1;
    i = end + 1;
  }
  if (!values[0]) return "XML declaration without a version";
  std::string_view v = *values[0];
  if (v.size() < 3 || !v.starts_with("1.") ||
      !std::all_of(v.begin() + 2, v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "invalid version " + Quote(v) + " in the XML declaration";
  }
  if (values[1]) {
    std::string_view e = *values[1];
    bool ok = !e.empty() && ((e[0] >= 'a' && e[0] <= 'z') || (e[0] >= 'A' && e[0] <= 'Z')) &&
              std::all_of(e.begin(), e.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
              });
    if (!ok) return "invalid encoding name " + Quote(e) + " in the XML declaration";
  }
  if (values[2] && *values[2] != "yes" && *values[2] != "no") {
    return "invalid standalone value " + Quote(*values[2]) + " in the XML declaration";
  }
  return {};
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

// What a scan of the prolog's bytes found: the root's start tag at `at`, or, when the
// bytes so far end inside a construct, that everything before `at` has been read.
struct PrologScan {
  bool root = false;
  size_t at = 0;
};

// Reads the prolog in doc, the bytes not yet read; eof says whether more may follow, start
// whether doc begins the document (after a byte-order mark). line gives the line of an
// offset in doc. A construct that does not end in doc is read again from its start once
// more bytes have come, so that the result never depends on where the document was cut
// into pieces.
class PrologScanner {
 public:
  PrologScanner(std::string_view doc, bool eof, bool start, std::function<size_t(size_t)> line)
      : doc_(doc), eof_(eof), start_(start), line_(std::move(line)) {}

  Result<PrologScan> Scan() {
    size_t i = 0;
    while (i < doc_.size()) {
      std::string_view rest = doc_.substr(i);
      Result<size_t> end = i;  // just past the construct at i
      bool more = false;
      if (rest[0] == '&') {
        end = reference(i, more);
      } else if (rest[0] != '<') {
        end = doc_.find_first_of("<&", i);
        if (*end == std::string_view::npos) {
          if (eof_) {
            end = doc_.size();
          } else {
            end = i + completeChars(rest);
            more = *end == i;
          }
        }
      } else if (undecided(rest)) {
        more = true;
      } else if (rest.starts_with("<?")) {
        end = instruction(i, more);
      } else if (rest.starts_with("<!--")) {
        end = comment(i, more);
      } else if (rest.starts_with("<![CDATA[")) {
        end = closeOf("]]>", i + 9, more);
        if (end && !more) *end += 3;
      } else if (rest.starts_with("<!DOCTYPE")) {
        end = doctype(i + 9, more);
      } else if (rest.starts_with("<!")) {
        return fail(i, "invalid markup before the root element");
      } else if (rest.starts_with("</")) {
        return fail(i, "unexpected end element before the root element");
      }
      if (!end) return Unexpected(end.error());
      if (more) return PrologScan{false, i};
      if (auto bad = firstInvalidChar(doc_.substr(i, *end - i)); bad != std::string_view::npos) {
        return fail(i + bad, "invalid UTF-8 or character outside the XML range");
      }
      if (*end == i) return PrologScan{true, i};  // the root's start tag
      i = *end;
    }
    if (!eof_) return PrologScan{false, i};
    return Fail("EOF");
  }

 private:
  Unexpected<Error> fail(size_t at, std::string_view what) const {
    return Unexpected(syntaxError(line_(at), what));
  }
  Unexpected<Error> truncated() const { return fail(doc_.size(), "unexpected EOF"); }
  // The bytes end at i: more of them are needed, or, at the end, the document is cut off.
  Result<size_t> needMore(bool& more) const {
    if (eof_) return truncated();
    more = true;
    return 0;
  }

  // Whether rest, cut short, may still become a construct that a longer rest would show.
  bool undecided(std::string_view rest) const {
    if (eof_) return false;
    for (std::string_view k : {"<?", "<!--", "<![CDATA[", "<!DOCTYPE", "</"}) {
      if (rest.size() < k.size() && k.starts_with(rest)) return true;
    }
    return false;
  }

  // Offset of the first end at or after from; more when it is not in the bytes yet.
  Result<size_t> closeOf(std::string_view end, size_t from, bool& more) const {
    size_t at = doc_.find(end, from);
    if (at != std::string_view::npos) return at;
    return needMore(more);
  }

  size_t blanks(size_t i) const {
    while (i < doc_.size() && isSpace(doc_[i])) ++i;
    return i;
  }
  size_t name(size_t i) const {
    if (i >= doc_.size() || !isNameStart(doc_[i])) return i;
    while (i < doc_.size() && isNameChar(doc_[i])) ++i;
    return i;
  }

  // The comment at doc[at]: "--" may stand only in the "-->" that ends it.
  Result<size_t> comment(size_t at, bool& more) const {
    auto end = closeOf("-->", at + 4, more);
    if (!end || more) return end;
    if (size_t dash = doc_.find("--", at + 4); dash != *end) {
      return fail(dash, "invalid sequence \"--\" not allowed in comments");
    }
    return *end + 3;
  }

  // The processing instruction at doc[at]: a name for its target, then a blank or its end.
  // Of the targets that XML reserves, only "xml" itself is read, as the XML declaration,
  // and only at the start of the document.
  Result<size_t> instruction(size_t at, bool& more) const {
    auto end = closeOf("?>", at + 2, more);
    if (!end || more) return end;
    size_t target_end = name(at + 2);
    std::string_view target = doc_.substr(at + 2, target_end - at - 2);
    if (target.empty() || (target_end < *end && !isSpace(doc_[target_end]))) {
      return fail(at, "invalid processing instruction");
    }
    if (target == "xml") {
      if (!start_ || at != 0) return fail(at, "XML declaration not at the start of the document");
      if (auto ok = declaration(at, doc_.substr(target_end, *end - target_end)); !ok) {
        return Unexpected(ok.error());
      }
    } else if (EqualsIgnoreCase(target, "xml")) {
      return fail(at, "reserved processing instruction target " + Quote(target));
    }
    return *end + 2;
  }

  // Checks the XML declaration at doc[at], content being what follows its "<?xml".
  Status declaration(size_t at, std::string_view content) const {
    std::optional<std::string_view> values[3];
    if (std::string fault = declarationFault(content, values); !fault.empty()) {
      return fail(at, fault);
    }
    std::string where = "XML declaration on line " + std::to_string(line_(at)) + ": ";
    if (*values[0] != "1.0") {
      return Fail(where + "unsupported version " + Quote(*values[0]) +
                  "; only version 1.0 is read");
    }
    if (values[1] && !EqualsIgnoreCase(*values[1], "utf-8")) {
      return Fail(where + "unsupported encoding " + Quote(*values[1]) + "; only UTF-8 is read");
    }
    return {};
  }

  // The reference at doc[at] in character data before the root: a character reference, of
  // any number of digits, or one of the five predefined entities.
  Result<size_t> reference(size_t at, bool& more) const {
    if (doc_.substr(at).starts_with("&#")) return characterReference(at, more);
    size_t semi = doc_.find(';', at);
    // No predefined entity is longer; a longer name is refused below.
    if (semi == std::string_view::npos && !eof_ && doc_.size() - at <= 12) return needMore(more);
    if (semi == std::string_view::npos || semi - at > 12) {
      return fail(at, "invalid character entity");
    }
    std::string_view name = doc_.substr(at + 1, semi - at - 1);
    if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") {
      return semi + 1;
    }
    return fail(at, "undefined entity " + Quote(doc_.substr(at, semi - at + 1)));
  }

  Result<size_t> characterReference(size_t at, bool& more) const {
    if (doc_.size() - at < 3) {
      if (!eof_) return needMore(more);
      return fail(at, "invalid character entity");
    }
    bool hex = doc_[at + 2] == 'x';
    size_t i = at + (hex ? 3 : 2);
    unsigned long cp = 0;
    for (; i < doc_.size(); ++i) {
      char c = doc_[i];
      int v = c >= '0' && c <= '9'          ? c - '0'
              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : -1;
      if (v < 0) break;
      // Past the last character it stays past: leading zeros may be any number.
      if (cp <= 0x10FFFF) cp = cp * (hex ? 16 : 10) + static_cast<unsigned>(v);
    }
    if (i == doc_.size() && !eof_) return needMore(more);
    if (i == at + (hex ? 3 : 2) || i == doc_.size() || doc_[i] != ';') {
      return fail(at, "invalid character entity");
    }
    bool ok = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
              (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!ok) return fail(at, "invalid character entity " + Quote(doc_.substr(at, i + 1 - at)));
    return i + 1;
  }

  // Offset just past the ">" that ends the document type declaration whose "<!DOCTYPE"
  // ends at at. It is read by its grammar: a blank, the root's name, an external
  // identifier ("SYSTEM" and a literal, or "PUBLIC" and two), an internal subset in "[]",
  // and ">", blanks allowed between them. In the subset, literals, comments, processing
  // instructions and markup declarations are read whole, so that a "]" or ">" inside any
  // of them ends nothing.
  Result<size_t> doctype(size_t at, bool& more) const {
    auto invalid = [&](size_t i) { return fail(i, "invalid document type declaration"); };
    size_t i = blanks(at);
    if (i == doc_.size()) return needMore(more);
    if (i == at) return invalid(i);
    size_t name_end = name(i);
    if (name_end == doc_.size()) return needMore(more);
    if (name_end == i) return invalid(i);
    i = blanks(name_end);
    if (i == doc_.size()) return needMore(more);
    if (i > name_end && (doc_[i] == 'S' || doc_[i] == 'P')) {
      std::string_view keyword = doc_[i] == 'S' ? "SYSTEM" : "PUBLIC";
      if (doc_.size() - i < keyword.size() && keyword.starts_with(doc_.substr(i))) {
        return needMore(more);
      }
      if (!doc_.substr(i).starts_with(keyword)) return invalid(i);
      i += keyword.size();
      for (int literals = keyword == "SYSTEM" ? 1 : 2; literals > 0; --literals) {
        size_t j = blanks(i);
        if (j == doc_.size()) return needMore(more);
        if (j == i || (doc_[j] != '"' && doc_[j] != '\'')) return invalid(j);
        auto close = closeOf(doc_.substr(j, 1), j + 1, more);
        if (!close || more) return close;
        i = *close + 1;
      }
      i = blanks(i);
      if (i == doc_.size()) return needMore(more);
    }
    if (doc_[i] == '[') {
      auto close = subset(i + 1, more);
      if (!close || more) return close;
      i = blanks(*close + 1);
      if (i == doc_.size()) return needMore(more);
    }
    if (doc_[i] != '>') return invalid(i);
    return i + 1;
  }

  // Offset of the "]" that ends the internal subset beginning at at.
  Result<size_t> subset(size_t at, bool& more) const {
    for (size_t i = at; i < doc_.size();) {
      char c = doc_[i];
      std::string_view rest = doc_.substr(i);
      if (c == '"' || c == '\'') {
        auto end = closeOf(std::string_view(&c, 1), i + 1, more);
        if (!end || more) return end;
        i = *end + 1;
      } else if (c == ']') {
        return i;
      } else if (c != '<') {
        ++i;
      } else if (!eof_ && rest.size() < 4 && std::string_view("<!--").starts_with(rest)) {
        return needMore(more);
      } else if (rest.starts_with("<!--")) {
        auto end = comment(i, more);
        if (!end || more) return end;
        i = *end;
      } else if (rest.starts_with("<?")) {
        auto end = closeOf("?>", i + 2, more);
        if (!end || more) return end;
        i = *end + 2;
      } else {
        // A markup declaration ("<!ELEMENT", "<!ATTLIST", "<!ENTITY", "<!NOTATION"): it
        // ends at the first ">" outside its literals.
        for (++i;;) {
          if (i >= doc_.size()) return needMore(more);
          char d = doc_[i];
          if (d == '>') break;
          if (d == '"' || d == '\'') {
            auto end = closeOf(std::string_view(&d, 1), i + 1, more);
            if (!end || more) return end;
            i = *end;
          }
          ++i;
        }
        ++i;
      }
    }
    return needMore(more);
  }

  std::string_view doc_;
  bool eof_;
  bool start_;
  std::function<size_t(size_t)> line_;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The namespace declarations in scope. A prefix is resolved with one hash lookup, however
// many declarations are in scope: each prefix bound maps to its innermost URI, and what a
// declaration shadowed is kept aside, so that the end of its element restores it. URIs are
// stored once each; a view of one stays valid until Collect.
class NamespaceScope {
 public:
  // The start of an element, whose declarations follow; End undoes them.
  void Begin() { marks_.push_back(undo_.size()); }
  void Bind(std::string_view prefix, const char* uri) {
    std::string_view u = *uris_.emplace(uri).first;
    auto it = bound_.find(prefix);
    if (it == bound_.end()) {
      undo_.push_back({&*bound_.emplace(std::string(prefix), u).first, std::nullopt});
    } else {
      undo_.push_back({&*it, it->second});
      it->second = u;
    }
  }
  void End() {
    for (size_t mark = marks_.back(); undo_.size() > mark; undo_.pop_back()) {
      auto& [binding, shadowed] = undo_.back();
      if (shadowed) {
        binding->second = *shadowed;
      } else {
        bound_.erase(bound_.find(binding->first));
      }
    }
    marks_.pop_back();
  }
  // The URI bound to prefix, empty when none is.
  std::string_view Find(std::string_view prefix) const {
    auto it = bound_.find(prefix);
    return it == bound_.end() ? std::string_view() : it->second;
  }
  // Declarations in scope, those shadowed included; elements open.
  size_t Declarations() const { return undo_.size(); }
  size_t Depth() const { return marks_.size(); }

  // Drops the URIs that no declaration in scope refers to, once they have come to
  // outnumber those that one does.
  void Collect() {
    if (uris_.size() <= 2 * undo_.size() + 64) return;
    std::unordered_set<std::string> live;
    for (auto& [prefix, uri] : bound_) uri = *live.emplace(uri).first;
    for (auto& [binding, shadowed] : undo_) {
      if (shadowed) shadowed = *live.emplace(*shadowed).first;
    }
    uris_.swap(live);
  }

 private:
  using Bound = std::unordered_map<std::string, std::string_view, StringHash, std::equal_to<>>;
  std::unordered_set<std::string> uris_;
  Bound bound_;
  // For each declaration in scope, innermost last: its binding, and the URI it shadowed.
  std::vector<std::pair<Bound::value_type*, std::optional<std::string_view>>> undo_;
  // For each open element, the declarations in scope before its own.
  std::vector<size_t> marks_;
};

// A whole document in memory as a source, in pieces.
class ViewReader : public Reader {
 public:
  explicit ViewReader(std::string_view data) : data_(data) {}
  Result<size_t> Read(char* buf, size_t size) override {
    size_t n = std::min(size, data_.size());
    std::memcpy(buf, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

}  // namespace

struct XmlReader::Impl {
  std::unique_ptr<ViewReader> own_source;
  Reader* source = nullptr;
  XmlOptions options;
  XML_Parser parser = nullptr;

  // The prolog's bytes not read yet, and the line ends in those read and dropped before
  // them; from the root on, what is left of them for expat.
  std::string prolog;
  std::unique_ptr<char[]> prolog_room;
  size_t prolog_lines = 0;
  bool prolog_cr = false;  // the last byte dropped was "\r"
  bool at_start = true;    // prolog begins the document: nothing has been dropped
  bool eof = false;        // the source has ended
  size_t lines_before_root = 0;
  bool head_fed = false;  // the prolog's rest, from the root's "<", has gone to expat

  // Tokens that expat produced since it was last resumed, [0, count); the slots are reused,
  // keeping their strings' capacity, so that tokens cost no allocation once warm.
  std::vector<XmlToken> tokens = std::vector<XmlToken>(kBatch + 4);
  size_t count = 0;
  size_t next = 0;
  size_t batch_text = 0;
  bool paused = false;
  bool pause_asked = false;
  bool root_closed = false;
  std::optional<Error> error;

  // The namespace declarations in scope, and the depth of expat's place. Tokens refer to
  // its URIs, which are collected between batches, when the caller holds no token.
  NamespaceScope scope;
  // While an element is skipped: its depth; nothing inside it makes a token. silent: it is
  // one of options.skipped, and its end tag makes none either.
  //
  // These say where expat stands, which may be well ahead of the token the caller holds:
  // skip_depth is d exactly while expat is inside an element at depth d that is skipped,
  // once it has read that element's start tag and until it reads its end tag. So only
  // what expat reads changes them, in its handlers: a skip ends in onEnd at its element's
  // end tag, and a silent one begins in onStart. Skip, the caller's, is the one other
  // writer, and it keeps this true because it acts only where expat stands just past the
  // start tag the caller has taken: expat pauses after every start tag, so when that tag's
  // token is the last of its batch, nothing after the tag has been read, the element is
  // open, and no skip is in force (a skipped element's content makes no start token). When
  // it is not the last, the tag was of an empty element, whose end token follows it, and
  // there is nothing to skip. Skip never ends a skip: by the time the caller takes the end
  // token, expat may already be inside the next skipped element.
  size_t skip_depth = 0;
  bool skip_silent = false;

  ~Impl() {
    if (parser) XML_ParserFree(parser);
  }

  // Line ends in s, "\r\n" counting once; prev_cr says whether the byte before s was "\r".
  static size_t lineEnds(std::string_view s, bool prev_cr) {
    size_t n = 0;
    for (char c : s) {
      if (c == '\r' || (c == '\n' && !prev_cr)) ++n;
      prev_cr = c == '\r';
    }
    return n;
  }
  // The line of offset at in prolog.
  size_t prologLine(size_t at) const {
    return 1 + prolog_lines + lineEnds(std::string_view(prolog).substr(0, at), prolog_cr);
  }

  Status readProlog() {
    // Into a room of its own, not one made in prolog each time: a source may hand out a
    // few bytes at a time.
    if (!prolog_room) prolog_room = std::make_unique<char[]>(kPrologChunk);
    auto n = source->Read(prolog_room.get(), kPrologChunk);
    if (!n) return Unexpected(n.error());
    prolog.append(prolog_room.get(), *n);
    if (*n == 0) eof = true;
    return {};
  }

  // Reads up to the root's start tag. A construct that is cut off is scanned again once
  // the bytes held have doubled, so that scanning stays linear in the prolog's size.
  Status openProlog() {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    bool bom_read = false;
    for (;;) {
      // A byte-order mark is no part of the document: the declaration may stand after it.
      if (!bom_read) {
        if (prolog.size() < kByteOrderMark.size() && !eof && kByteOrderMark.starts_with(prolog)) {
          if (auto ok = readProlog(); !ok) return ok;
          continue;
        }
        bom_read = true;
        if (prolog.starts_with(kByteOrderMark)) prolog.erase(0, kByteOrderMark.size());
      }
      PrologScanner scanner(prolog, eof, at_start, [this](size_t at) { return prologLine(at); });
      auto scan = scanner.Scan();
      if (!scan) return Unexpected(scan.error());
      if (scan->root) {
        lines_before_root = prologLine(scan->at) - 1;
        prolog.erase(0, scan->at);
        return {};
      }
      std::string_view done = std::string_view(prolog).substr(0, scan->at);
      prolog_lines += lineEnds(done, prolog_cr);
      if (!done.empty()) prolog_cr = done.back() == '\r';
      prolog.erase(0, scan->at);
      if (scan->at > 0) at_start = false;
      size_t want = std::max<size_t>(2 * prolog.size(), prolog.size() + 1);
      while (prolog.size() < want && !eof) {
        if (auto ok = readProlog(); !ok) return ok;
      }
    }
  }

  std::string_view resolve(std::string_view prefix, bool is_attr) const {
    if (prefix == "xml") return kXmlNamespace;
    if (prefix == "xmlns") return kXmlnsNamespace;
    if (prefix.empty() && is_attr) return {};
    return scope.Find(prefix);
  }

  size_t depth() const { return scope.Depth(); }

  bool keepAttribute(std::string_view local) const {
    if (!options.attributes) return true;
    return std::find(options.attributes->begin(), options.attributes->end(), local) !=
           options.attributes->end();
  }

  bool isSkipped(std::string_view space, std::string_view local) const {
    for (const auto& [s, l] : options.skipped) {
      if (l == local && s == space) return true;
    }
    return false;
  }

  // The next free slot, emptied but keeping its capacity.
  XmlToken& push(XmlToken::Kind kind) {
    if (count == tokens.size()) tokens.emplace_back();
    XmlToken& t = tokens[count++];
    t.kind = kind;
    t.name.space = {};
    t.name.local.clear();
    // A slot keeps what it grew to, unless an odd token made it large.
    if (t.attrs.capacity() > 64) t.attrs = {};
    if (t.text.capacity() > 4 * kBatchText) t.text = std::string();
    t.attrs.clear();
    t.text.clear();
    t.depth = depth();
    return t;
  }

  void pause() {
    if (!pause_asked && !root_closed) {
      pause_asked = true;
      XML_StopParser(parser, XML_TRUE);
    }
  }
  void maybePause() {
    if (count >= kBatch || batch_text >= kBatchText) pause();
  }

  void stopWith(Error e) {
    if (!error) error = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }

  bool skipping() const { return skip_depth != 0 && depth() >= skip_depth; }

  // Skips the content of the element at depth, which expat has just entered, or, with 0,
  // ends skipping as expat leaves it. While skipping, expat is not even asked for
  // character data.
  void skipUntil(size_t depth, bool silent = false) {
    skip_depth = depth;
    skip_silent = silent;
    XML_SetCharacterDataHandler(parser, depth ? nullptr : onText);
  }

  static void onStart(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* r = static_cast<Impl*>(self);
    if (r->error) return;
    if (r->depth() >= kXmlMaxDepth) {
      return r->stopWith(
          refusal(r->currentLine(), "elements nested deeper than " + std::to_string(kXmlMaxDepth)));
    }
    size_t n = 0;
    while (atts[n]) n += 2;
    if (n / 2 > kXmlMaxAttributes) {
      return r->stopWith(refusal(
          r->currentLine(),
          "an element with more than " + std::to_string(kXmlMaxAttributes) + " attributes"));
    }
    bool skipped = r->skipping();
    // Declarations are bound inside a skipped element too, so that their bound is the same
    // whatever the caller reads.
    r->scope.Begin();
    size_t declared = 0, kept = 0;
    for (size_t i = 0; i < n; i += 2) {
      std::string_view a = atts[i];
      if (a == "xmlns" || (a.starts_with("xmlns:") && a.size() > 6)) ++declared;
      if (r->keepAttribute(splitName(a).second)) ++kept;
    }
    if (r->scope.Declarations() + declared > kXmlMaxNamespaces) {
      return r->stopWith(refusal(
          r->currentLine(),
          "more than " + std::to_string(kXmlMaxNamespaces) + " namespace declarations in scope"));
    }
    for (size_t i = 0; atts[i]; i += 2) {
      std::string_view a = atts[i];
      if (a == "xmlns") r->scope.Bind("", atts[i + 1]);
      if (a.starts_with("xmlns:") && a.size() > 6) r->scope.Bind(a.substr(6), atts[i + 1]);
    }
    if (skipped) return;
    auto [prefix, local] = splitName(name);
    std::string_view space = r->resolve(prefix, false);
    // The root stands for the document whatever its name: only what is below it is skipped.
    if (r->depth() > 1 && r->isSkipped(space, local)) {
      return r->skipUntil(r->depth(), true);
    }
    XmlToken& t = r->push(XmlToken::kStart);
    t.name.space = space;
    t.name.local = local;
    t.attrs.reserve(kept);
    for (size_t i = 0; atts[i]; i += 2) {
      auto [apfx, alocal] = splitName(atts[i]);
      if (!r->keepAttribute(alocal)) continue;
      t.attrs.push_back({{r->resolve(apfx, true), std::string(alocal)}, atts[i + 1]});
      r->batch_text += sizeof(XmlAttr) + t.attrs.back().value.size();
    }
    // The caller decides at each start tag whether it reads the element or skips it: expat
    // waits for that, so that a skipped element's content is never copied.
    r->pause();
  }

  static void onEnd(void* self, const XML_Char*) {
    auto* r = static_cast<Impl*>(self);
    if (r->error) return;
    if (r->skip_depth == 0 || r->depth() <= r->skip_depth) {
      if (r->depth() != r->skip_depth || !r->skip_silent) r->push(XmlToken::kEnd);
      if (r->depth() == r->skip_depth) r->skipUntil(0);  // the skipped element ends
    }
    r->scope.End();
    if (r->depth() == 0) {
      // The root has closed: nothing after it is read.
      r->root_closed = true;
      XML_StopParser(r->parser, XML_FALSE);
      return;
    }
    r->maybePause();
  }

  static void onText(void* self, const XML_Char* s, int len) {
    auto* r = static_cast<Impl*>(self);
    if (r->error || r->skipping()) return;
    if (r->count == 0 || r->tokens[r->count - 1].kind != XmlToken::kText) {
      r->push(XmlToken::kText);
    }
    r->tokens[r->count - 1].text.append(s, static_cast<size_t>(len));
    r->batch_text += static_cast<size_t>(len);
    r->maybePause();
  }

  size_t currentLine() const { return lines_before_root + XML_GetCurrentLineNumber(parser); }

  // Runs expat until it has produced tokens, finished or failed, reading the source as
  // it needs more.
  void fill() {
    count = next = 0;
    batch_text = 0;
    scope.Collect();
    while (count == 0 && !root_closed && !error) {
      pause_asked = false;
      XML_Status status;
      if (paused) {
        status = XML_ResumeParser(parser);
      } else if (!head_fed) {
        head_fed = true;
        status = XML_Parse(parser, prolog.data(), static_cast<int>(prolog.size()), eof);
        prolog = std::string();
        prolog_room.reset();
      } else if (eof) {
        error = syntaxError(currentLine(), "unexpected EOF");
        break;
      } else {
        void* buf = XML_GetBuffer(parser, static_cast<int>(kChunk));
        if (!buf) {
          error = refusal(currentLine(), "it needs more than " +
                                             std::to_string(kXmlParserMemory >> 20) +
                                             " MiB of parser memory");
          break;
        }
        auto n = source->Read(static_cast<char*>(buf), kChunk);
        if (!n) {
          error = n.error();
          break;
        }
        eof = *n == 0;
        status = XML_ParseBuffer(parser, static_cast<int>(*n), eof);
      }
      paused = status == XML_STATUS_SUSPENDED;
      if (status == XML_STATUS_ERROR && !root_closed && !error) {
        XML_Error code = XML_GetErrorCode(parser);
        bool at_end = code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
                      code == XML_ERROR_UNCLOSED_CDATA_SECTION || code == XML_ERROR_PARTIAL_CHAR;
        if (code == XML_ERROR_NO_MEMORY) {
          error = refusal(currentLine(), "it needs more than " +
                                             std::to_string(kXmlParserMemory >> 20) +
                                             " MiB of parser memory");
        } else {
          error = syntaxError(currentLine(), at_end ? "unexpected EOF" : XML_ErrorString(code));
        }
      } else if (status == XML_STATUS_OK && eof && !root_closed && !error) {
        error = syntaxError(currentLine(), "unexpected EOF");
      }
    }
  }
};

XmlReader::XmlReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XmlReader::~XmlReader() = default;

Result<std::unique_ptr<XmlReader>> XmlReader::Open(Reader& source, XmlOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->source = &source;
  impl->options = std::move(options);
  if (auto ok = impl->openProlog(); !ok) return Unexpected(ok.error());
  impl->parser = XML_ParserCreate_MM("UTF-8", &kParserMemory, nullptr);
  if (!impl->parser) return Fail("out of memory for the XML parser");
  XML_SetUserData(impl->parser, impl.get());
  XML_SetElementHandler(impl->parser, Impl::onStart, Impl::onEnd);
  XML_SetCharacterDataHandler(impl->parser, Impl::onText);
  return std::unique_ptr<XmlReader>(new XmlReader(std::move(impl)));
}

Result<std::unique_ptr<XmlReader>> XmlReader::Open(std::string_view document, XmlOptions options) {
  auto source = std::make_unique<ViewReader>(document);
  auto reader = Open(*source, std::move(options));
  if (reader) (*reader)->impl_->own_source = std::move(source);
  return reader;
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
        if ((*tok)->text.size() > kXmlMaxText - text.size()) {
          // No line: where expat stands then depends on how the document came in pieces.
          return Fail("XML document refused: a text longer than " +
                      std::to_string(kXmlMaxText >> 20) + " MiB");
        }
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
  Impl& r = *impl_;
  // The depth of the element whose start tag was read last. Expat stands just past that
  // tag when its token ends the batch (see skip_depth); only then is there a skip to begin.
  size_t depth = r.next > 0 ? r.tokens[r.next - 1].depth : 0;
  if (r.next == r.count && r.depth() == depth && !r.root_closed && !r.error) {
    r.skipUntil(depth);
  }
  for (;;) {
    auto tok = Next();
    if (!tok) return Unexpected(tok.error());
    if (!*tok) return Fail("XML reader: element read past the end of the document");
    if ((*tok)->kind == XmlToken::kEnd && (*tok)->depth == depth) return {};
  }
}

}  // namespace platform
