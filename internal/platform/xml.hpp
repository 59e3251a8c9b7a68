// A strict, namespace-aware pull reader for one XML 1.0 document in UTF-8, on expat.
//
// What it adds to expat: the prolog (declaration, comments, processing instructions, a
// document type declaration, character data) is read here and never reaches expat, so no
// DTD entity is ever expanded; only UTF-8 and version 1.0 are read; reading ends at the
// root's end tag, and nothing after it is looked at; namespace prefixes are resolved here,
// leniently (an unbound prefix leaves a name without namespace rather than failing).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform {

struct XmlName {
  std::string_view space;  // the namespace URI, empty for none; valid as long as the reader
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
};

class XmlReader {
 public:
  // Reads the prolog up to the root's start tag. A document without any start tag fails
  // with "EOF". The document must outlive the reader.
  static Result<std::unique_ptr<XmlReader>> Open(std::string_view document);
  ~XmlReader();

  // The next token; nullptr once the root's end tag has been read. The token is valid until
  // the next call.
  Result<const XmlToken*> Next();

  // After a start tag: the element's own character data through its end tag, in place of
  // what text held; the text of child elements is left out.
  Status ReadText(std::string& text);

  // After a start tag: everything through its end tag.
  Status Skip();

 private:
  struct Impl;
  explicit XmlReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
