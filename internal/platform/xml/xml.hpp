// A strict, namespace-aware pull reader for one XML 1.0 document in UTF-8, on expat, that
// reads the document piece by piece as its source delivers it.
//
// What it adds to expat: the prolog (declaration, comments, processing instructions, a
// document type declaration, character data) is read here and never reaches expat, so no
// DTD entity is ever expanded; only UTF-8 and version 1.0 are read; reading ends at the
// root's end tag, and nothing after it is looked at; namespace prefixes are resolved here,
// leniently (an unbound prefix leaves a name without namespace rather than failing).
// Whatever the sizes of the pieces, the tokens and the errors (with their lines) are those
// of the whole document.
//
// Memory is bounded: expat may use at most kXmlParserMemory bytes for all its parsers
// together; elements nest at most kXmlMaxDepth deep, carry at most kXmlMaxAttributes
// attributes each (namespace declarations included), with at most kXmlMaxNamespaces
// declarations in scope at once; a text read is at most kXmlMaxText bytes; and the content
// of a skipped element is passed over without being copied. A document beyond any of these
// is refused.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/io.hpp"

namespace platform {

inline constexpr size_t kXmlParserMemory = 128u << 20;
inline constexpr size_t kXmlMaxDepth = 500000;
inline constexpr size_t kXmlMaxAttributes = 100000;
inline constexpr size_t kXmlMaxNamespaces = 100000;
inline constexpr size_t kXmlMaxText = 16u << 20;

struct XmlName {
  std::string_view space;  // the namespace URI, empty for none; valid until the next call
  std::string local;
};

struct XmlAttr {
  XmlName name;  // attributes take no default namespace: space is the URI of their prefix
  std::string value;
};

struct XmlToken {
  enum Kind { kStart, kEnd, kText } kind = kText;
  XmlName name;                // kStart
  std::vector<XmlAttr> attrs;  // kStart, in the order of the tag
  std::string text;            // kText: character data, references resolved, line ends normalised
  size_t depth = 0;            // kStart, kEnd: 1 for the root
};

struct XmlOptions {
  // When set, only attributes with one of these local names are reported.
  std::optional<std::vector<std::string>> attributes;
  // Elements, by namespace URI and local name, that the caller would skip wherever they
  // are: they are passed over as Skip does, and give no token at all.
  std::vector<std::pair<std::string, std::string>> skipped;
};

class XmlReader {
 public:
  // Reads the prolog up to the root's start tag. A document without any start tag fails
  // with "EOF". A failure of source is handed on as it is. source must outlive the reader.
  static Result<std::unique_ptr<XmlReader>> Open(Reader& source, XmlOptions options = {});
  // The same over a whole document in memory, which must outlive the reader.
  static Result<std::unique_ptr<XmlReader>> Open(std::string_view document,
                                                 XmlOptions options = {});
  ~XmlReader();

  // The next token; nullptr once the root's end tag has been read. The token is valid until
  // the next call. Character data may come as several text tokens in a row.
  Result<const XmlToken*> Next();

  // After a start tag: the element's own character data through its end tag, in place of
  // what text held; the text of child elements is left out.
  Status ReadText(std::string& text);

  // After a start tag: everything through its end tag, passed over uncopied.
  Status Skip();

 private:
  struct Impl;
  explicit XmlReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
