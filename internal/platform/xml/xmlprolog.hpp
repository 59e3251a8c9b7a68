// The prolog of an XML 1.0 document, read by XML 1.0's grammar up to the root's start tag:
// a declaration (version 1.0, UTF-8) only at the very start, after a byte-order mark if
// there is one; comments, processing instructions, one document type declaration (read
// whole, nothing in it expanded) and character data with its references. Whatever the
// sizes of the pieces the source hands out, the result and the errors (with their lines)
// are those of the whole document.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/io.hpp"

namespace platform {

// What the prolog left for the reader of the elements.
struct XmlProlog {
  std::string rest;  // the bytes read from the root's "<" on
  size_t lines = 0;  // the line ends before the root's start tag
  bool eof = false;  // the source has ended: rest is all there is
};

// Reads source up to the root's start tag. A document without any start tag fails with
// "EOF"; a failure of source is handed on as it is.
Result<XmlProlog> ReadXmlProlog(Reader& source);

// "XML syntax error on line <line>: <what>", the form of every syntax error.
Error XmlSyntaxError(size_t line, std::string_view what);

}  // namespace platform
