#include "platform/xml/xmlprolog.hpp"

#include <gtest/gtest.h>

#include "piece_reader.hpp"

namespace platform {
namespace {

// What reading the prolog of in gives: its error, or the line ends before the root and
// the bytes from the root on (those the prolog left, then the rest of the source).
std::string outcome(PieceReader& in) {
  auto prolog = ReadXmlProlog(in);
  if (!prolog) return "error: " + prolog.error().message();
  std::string rest = prolog->rest;
  char buf[64];
  for (;;) {
    auto n = in.Read(buf, sizeof buf);
    if (!n) return "error after the prolog: " + n.error().message();
    if (*n == 0) break;
    EXPECT_FALSE(prolog->eof) << "bytes after the end";
    rest.append(buf, *n);
  }
  return std::to_string(prolog->lines) + " lines, then " + rest;
}

// The prolog is read by XML 1.0's grammar, whole and wherever the document is cut.
TEST(XmlPrologTest, ReadByTheGrammarAtEveryCut) {
  const std::string root = "<r/>";
  struct Case {
    std::string prolog, want;  // want: the error, or empty when the prolog is read
    size_t lines = 0;          // the line ends before the root, when it is read
  };
  const std::vector<Case> cases = {
      // Declarations and encodings.
      {"<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>", ""},
      {"<?xml version = \"1.0\"\n?><?xml-stylesheet href='a'?><?pi?><!----> ", "", 1},
      {"<?xml version='1.0' encoding='utf-8'?>", ""},
      {"<?xml version='1.0' encoding='Utf-8'?>", ""},
      {"<?xml version=\"1.0\" encoding=\"\"?>",
       "XML syntax error on line 1: invalid encoding name \"\" in the XML declaration"},
      {"<?xml version=\"1.0\" encoding=\"UTF 8\"?>",
       "XML syntax error on line 1: invalid encoding name \"UTF 8\" in the XML declaration"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?>",
       "XML declaration on line 1: unsupported encoding \"ISO-8859-1\"; only UTF-8 is read"},
      {"<?xml version='1.1'?>",
       "XML declaration on line 1: unsupported version \"1.1\"; only version 1.0 is read"},
      {"<?xml encoding=\"UTF-8\"?>",
       "XML syntax error on line 1: XML declaration without a version"},
      {"<?xml?>", "XML syntax error on line 1: XML declaration without a version"},
      {"<?xml version=\"1.0\"encoding=\"UTF-8\"?>",
       "XML syntax error on line 1: invalid XML declaration"},
      {"<?xml encoding='UTF-8' version='1.0'?>",
       "XML syntax error on line 1: invalid XML declaration"},
      {"<?xml version='1.0' other='x'?>", "XML syntax error on line 1: invalid XML declaration"},
      {"<?xml version='1.x'?>",
       "XML syntax error on line 1: invalid version \"1.x\" in the XML declaration"},
      {"<?xml version='1.0' standalone='maybe'?>",
       "XML syntax error on line 1: invalid standalone value \"maybe\" in the XML declaration"},
      {"<?XML version=\"1.0\"?>",
       "XML syntax error on line 1: reserved processing instruction target \"XML\""},
      {"\n<?xml version=\"1.0\"?>",
       "XML syntax error on line 2: XML declaration not at the start of the document"},
      {"<!-- c --><?xml version=\"1.0\"?>",
       "XML syntax error on line 1: XML declaration not at the start of the document"},
      // Byte-order marks: one before the declaration is no part of the document.
      {"\xef\xbb\xbf<?xml version='1.0'?>", ""},
      {"\xef\xbb\xbf", ""},
      {"\xef\xbb\xbf\n<?xml version='1.0'?>",
       "XML syntax error on line 2: XML declaration not at the start of the document"},
      {"\xef\xbb", "XML syntax error on line 1: invalid UTF-8 or character outside the XML range"},
      {"\xff\xfe",  // UTF-16's
       "XML syntax error on line 1: invalid UTF-8 or character outside the XML range"},
      // Comments and processing instructions.
      {"<!-- ]> < & -->\r\n<?pi ]> <r> ?>\r<!---->\n", "", 3},
      {"<? pi?>", "XML syntax error on line 1: invalid processing instruction"},
      {"<!-- a --->\n",
       "XML syntax error on line 1: invalid sequence \"--\" not allowed in comments"},
      {"\n<!-- a -- b -->\n",
       "XML syntax error on line 2: invalid sequence \"--\" not allowed in comments"},
      {"<!-- a", "XML syntax error on line 1: unexpected EOF"},
      {"\r\n\r\n<!x>", "XML syntax error on line 3: invalid markup before the root element"},
      // Document type declarations, with "]" and ">" inside literals, comments and PIs.
      {"<!DOCTYPE r PUBLIC \"-//x\" 'y.dtd' >\n", "", 1},
      {"<!DOCTYPE r SYSTEM 'x'[<!-- c -->] >", ""},
      {"<!DOCTYPE r SYSTEM ']>'>", ""},
      {"<!DOCTYPE r [<!ENTITY e ']>'><!ATTLIST r a CDATA \"]>\"><!-- ]> --><?pi ]>?>]>", ""},
      {"<!DOCTYPE r [\n<!-- a -- b -->]>",
       "XML syntax error on line 2: invalid sequence \"--\" not allowed in comments"},
      {"<!DOCTYPEr>", "XML syntax error on line 1: invalid document type declaration"},
      {"<!DOCTYPE>", "XML syntax error on line 1: invalid document type declaration"},
      {"<!DOCTYPE r SYSTEM>", "XML syntax error on line 1: invalid document type declaration"},
      {"<!DOCTYPE r [\n] x>", "XML syntax error on line 2: invalid document type declaration"},
      {"<!DOCTYPE r [] [<!ENTITY e 'x'>]>",
       "XML syntax error on line 1: invalid document type declaration"},
      {"<!DOCTYPE r [<!ENTITY e 'x>]>\n", "XML syntax error on line 2: unexpected EOF"},
      {"<!ELEMENT r ANY>", "XML syntax error on line 1: invalid markup before the root element"},
      // One document type declaration at most, wherever the second stands.
      {"<!DOCTYPE r><!DOCTYPE r>",
       "XML syntax error on line 1: more than one document type declaration"},
      {"<!DOCTYPE r [<!ENTITY e 'x'>]>\n<!-- c -->\n<?pi?> <!DOCTYPE r SYSTEM 'x'>",
       "XML syntax error on line 3: more than one document type declaration"},
      // A processing instruction of the internal subset is held to the rules outside it.
      {"<!DOCTYPE r [<?pi x?><?xml-stylesheet href='a'?><?pi?>]>", ""},
      {"<!DOCTYPE r [<?xml version='1.0'?>]>",
       "XML syntax error on line 1: XML declaration not at the start of the document"},
      {"<!DOCTYPE r [\n<? pi?>]>", "XML syntax error on line 2: invalid processing instruction"},
      {"<!DOCTYPE r [<?pi]>?>]>", "XML syntax error on line 1: invalid processing instruction"},
      {"<!DOCTYPE r [<!ENTITY e 'x'>\n<?Xml x?>]>",
       "XML syntax error on line 2: reserved processing instruction target \"Xml\""},
      {"</r>", "XML syntax error on line 1: unexpected end element before the root element"},
      // Character data and references.
      {"&#00000000065;&#x0000000041; ", ""},
      {"&lt;&gt;&amp;&apos;&quot;", ""},
      {"&nbsp;", "XML syntax error on line 1: undefined entity \"&nbsp;\""},
      // A name from the document is quoted, so that the message stays one line of text.
      {"&\nFAKE;", "XML syntax error on line 1: undefined entity \"&\\nFAKE;\""},
      {"\n&\x1b[2J;", "XML syntax error on line 2: undefined entity \"&\\x1b[2J;\""},
      {"\r\n&#0;", "XML syntax error on line 2: invalid character entity \"&#0;\""},
      {"&amp ", "XML syntax error on line 1: invalid character entity"},
      {"&#x110000;", "XML syntax error on line 1: invalid character entity \"&#x110000;\""},
      {"&#00000000000000;",
       "XML syntax error on line 1: invalid character entity \"&#00000000000000;\""},
      {"&#65 ", "XML syntax error on line 1: invalid character entity"},
      {"\n\xff", "XML syntax error on line 2: invalid UTF-8 or character outside the XML range"},
      {"ok\n\xc3\x28",
       "XML syntax error on line 2: invalid UTF-8 or character outside the XML range"},
  };
  for (const auto& c : cases) {
    std::string doc = c.prolog + root;
    SCOPED_TRACE(Quote(doc, 120));
    std::string want =
        c.want.empty() ? std::to_string(c.lines) + " lines, then " + root : "error: " + c.want;
    for (size_t split = 0; split <= doc.size(); ++split) {
      PieceReader in(doc, 0, split);
      EXPECT_EQ(outcome(in), want) << "split at " << split;
    }
    PieceReader bytes(doc, 1);
    EXPECT_EQ(outcome(bytes), want) << "in pieces of 1";
  }
}

// A document that ends in the prolog: without any start tag, or inside a construct.
TEST(XmlPrologTest, CutOffBeforeTheRoot) {
  struct Case {
    std::string doc, want;
  };
  const std::vector<Case> cases = {
      {"", "EOF"},
      {"\xef\xbb\xbf", "EOF"},
      {"<?xml version='1.0'?>\n<!-- c --> text", "EOF"},
      {"\n&am", "XML syntax error on line 2: invalid character entity"},
      {"\n<!-- x\n", "XML syntax error on line 3: unexpected EOF"},
      {"\r<!-- x", "XML syntax error on line 2: unexpected EOF"},  // a lone CR ends a line
      {"<?xml version='1.0'", "XML syntax error on line 1: unexpected EOF"},
      {"<!DOCTYPE r [<!ENTITY e 'x'>\n", "XML syntax error on line 2: unexpected EOF"},
      {"text \xe2\x82",
       "XML syntax error on line 1: invalid UTF-8 or character outside the XML range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.doc));
    for (size_t split = 0; split <= c.doc.size(); ++split) {
      PieceReader in(c.doc, 0, split);
      EXPECT_EQ(outcome(in), "error: " + c.want) << "split at " << split;
    }
    PieceReader bytes(c.doc, 1);
    EXPECT_EQ(outcome(bytes), "error: " + c.want) << "in pieces of 1";
  }
}

// A source that fails is handed on as it is, wherever in the prolog it breaks off.
TEST(XmlPrologTest, SourceFailure) {
  const std::string doc = "\xef\xbb\xbf<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e 'x'>]><r/>";
  for (size_t at = 0; at < doc.find("<r/>"); ++at) {
    PieceReader in(doc, 2);
    in.ForceError(at, "read failed");
    EXPECT_EQ(outcome(in), "error: read failed") << "failing at " << at;
  }
}

}  // namespace
}  // namespace platform
