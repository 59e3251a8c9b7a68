#include "platform/xml/xmlprolog.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "platform/text.hpp"

namespace platform {
namespace {

constexpr size_t kPrologChunk = 64 * 1024;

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

// Characters that may begin, and continue, an XML name: those of ASCII as XML 1.0 has them,
// and, leniently, every character past ASCII.
bool isNameStart(char c) {
  return IsLetter(c) || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || IsDigit(c) || c == '-' || c == '.'; }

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
    while (i < n && IsBlank(content[i])) ++i;
    if (i == n) break;
    size_t name_end = i;
    while (name_end < n && isNameChar(content[name_end])) ++name_end;
    std::string_view name = content.substr(i, name_end - i);
    size_t k = next_name;
    while (k < 3 && kNames[k] != name) ++k;
    if (i == blank || k == 3) return "invalid XML declaration";
    for (i = name_end; i < n && IsBlank(content[i]);) ++i;
    if (i == n || content[i] != '=') return "invalid XML declaration";
    for (++i; i < n && IsBlank(content[i]);) ++i;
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
      !std::all_of(v.begin() + 2, v.end(), [](char c) { return IsDigit(c); })) {
    return "invalid version " + Quote(v) + " in the XML declaration";
  }
  if (values[1]) {
    std::string_view e = *values[1];
    bool ok = !e.empty() && IsLetter(e[0]) && std::all_of(e.begin(), e.end(), [](char c) {
      return IsAlnum(c) || c == '.' || c == '_' || c == '-';
    });
    if (!ok) return "invalid encoding name " + Quote(e) + " in the XML declaration";
  }
  if (values[2] && *values[2] != "yes" && *values[2] != "no") {
    return "invalid standalone value " + Quote(*values[2]) + " in the XML declaration";
  }
  return {};
}

// What a scan of the prolog's bytes found: the root's start tag at `at`, or, when the
// bytes so far end inside a construct, that everything before `at` has been read; and
// whether a document type declaration stood in what was read.
struct PrologScan {
  bool root = false;
  size_t at = 0;
  bool doctype = false;
};

// Reads the prolog in doc, the bytes not yet read; eof says whether more may follow, start
// whether doc begins the document (after a byte-order mark), doctype whether a document
// type declaration stood in the bytes read before it. line gives the line of an offset in
// doc. A construct that does not end in doc is read again from its start once more bytes
// have come, so that the result never depends on where the document was cut into pieces.
class PrologScanner {
 public:
  PrologScanner(std::string_view doc, bool eof, bool start, bool doctype,
                std::function<size_t(size_t)> line)
      : doc_(doc), eof_(eof), start_(start), doctype_(doctype), line_(std::move(line)) {}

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
        if (doctype_) return fail(i, "more than one document type declaration");
        end = doctype(i + 9, more);
      } else if (rest.starts_with("<!")) {
        return fail(i, "invalid markup before the root element");
      } else if (rest.starts_with("</")) {
        return fail(i, "unexpected end element before the root element");
      }
      if (!end) return Propagate(end);
      if (more) return PrologScan{false, i, doctype_};
      if (auto bad = firstInvalidChar(doc_.substr(i, *end - i)); bad != std::string_view::npos) {
        return fail(i + bad, "invalid UTF-8 or character outside the XML range");
      }
      if (*end == i) return PrologScan{true, i, doctype_};  // the root's start tag
      if (rest.starts_with("<!DOCTYPE")) doctype_ = true;
      i = *end;
    }
    if (!eof_) return PrologScan{false, i, doctype_};
    return Fail("EOF");
  }

 private:
  Unexpected<Error> fail(size_t at, std::string_view what) const {
    return Unexpected(XmlSyntaxError(line_(at), what));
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
    while (i < doc_.size() && IsBlank(doc_[i])) ++i;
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
    if (target.empty() || (target_end < *end && !IsBlank(doc_[target_end]))) {
      return fail(at, "invalid processing instruction");
    }
    if (target == "xml") {
      if (!start_ || at != 0) return fail(at, "XML declaration not at the start of the document");
      if (auto ok = declaration(at, doc_.substr(target_end, *end - target_end)); !ok) {
        return Propagate(ok);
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
      int v = IsDigit(c)                    ? c - '0'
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
  // of them ends nothing; comments and processing instructions are held to the rules they
  // have outside it, while the markup declarations are only read to their end.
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
        auto end = instruction(i, more);
        if (!end || more) return end;
        i = *end;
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
  bool doctype_;
  std::function<size_t(size_t)> line_;
};

// Reads the prolog from a source, a piece at a time, keeping count of the lines of what
// it has read and dropped.
class PrologReader {
 public:
  explicit PrologReader(Reader& source) : source_(source) {}

  // Reads up to the root's start tag. A construct that is cut off is scanned again once
  // the bytes held have doubled, so that scanning stays linear in the prolog's size.
  Result<XmlProlog> Read() {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    bool bom_read = false;
    for (;;) {
      // A byte-order mark is no part of the document: the declaration may stand after it.
      if (!bom_read) {
        if (prolog_.size() < kByteOrderMark.size() && !eof_ &&
            kByteOrderMark.starts_with(prolog_)) {
          if (auto ok = readMore(); !ok) return Propagate(ok);
          continue;
        }
        bom_read = true;
        if (prolog_.starts_with(kByteOrderMark)) prolog_.erase(0, kByteOrderMark.size());
      }
      PrologScanner scanner(prolog_, eof_, at_start_, doctype_,
                            [this](size_t at) { return line(at); });
      auto scan = scanner.Scan();
      if (!scan) return Propagate(scan);
      if (scan->root) {
        size_t lines = line(scan->at) - 1;
        prolog_.erase(0, scan->at);
        return XmlProlog{std::move(prolog_), lines, eof_};
      }
      std::string_view done = std::string_view(prolog_).substr(0, scan->at);
      lines_ += lineEnds(done, cr_);
      if (!done.empty()) cr_ = done.back() == '\r';
      prolog_.erase(0, scan->at);
      if (scan->at > 0) at_start_ = false;
      doctype_ = scan->doctype;
      size_t want = std::max<size_t>(2 * prolog_.size(), prolog_.size() + 1);
      while (prolog_.size() < want && !eof_) {
        if (auto ok = readMore(); !ok) return Propagate(ok);
      }
    }
  }

 private:
  Status readMore() {
    // Into a room of its own, not one made in prolog_ each time: a source may hand out a
    // few bytes at a time.
    if (!room_) room_ = std::make_unique<char[]>(kPrologChunk);
    auto n = source_.Read(room_.get(), kPrologChunk);
    if (!n) return Propagate(n);
    prolog_.append(room_.get(), *n);
    if (*n == 0) eof_ = true;
    return {};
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
  // The line of offset at in prolog_.
  size_t line(size_t at) const {
    return 1 + lines_ + lineEnds(std::string_view(prolog_).substr(0, at), cr_);
  }

  Reader& source_;
  // The prolog's bytes not read yet, and the line ends in those read and dropped before
  // them.
  std::string prolog_;
  std::unique_ptr<char[]> room_;
  size_t lines_ = 0;
  bool cr_ = false;       // the last byte dropped was "\r"
  bool at_start_ = true;  // prolog_ begins the document: nothing has been dropped
  bool doctype_ = false;  // a document type declaration stood in what was dropped
  bool eof_ = false;      // the source has ended
};

}  // namespace

Error XmlSyntaxError(size_t line, std::string_view what) {
  return Error("XML syntax error on line " + std::to_string(line) + ": " + std::string(what));
}

Result<XmlProlog> ReadXmlProlog(Reader& source) { return PrologReader(source).Read(); }

}  // namespace platform
