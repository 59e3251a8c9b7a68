#include "platform/xml/xml.hpp"

#include <gtest/gtest.h>

#include "piece_reader.hpp"

namespace platform {
namespace {

// The tokens of a reader as text, one a line: "<{space}local a=v>", "</>", "'text'" (a
// text's pieces joined), each start and end after its depth; then "end" or the error.
std::string tokens(XmlReader& r) {
  std::string out;
  for (;;) {
    auto t = r.Next();
    if (!t) return out + "error: " + t.error().message();
    if (!*t) return out + "end";
    const XmlToken& k = **t;
    if (k.kind == XmlToken::kText) {
      if (out.ends_with("'\n")) {
        out.resize(out.size() - 2);
      } else {
        out += "'";
      }
      out += k.text + "'\n";
      continue;
    }
    out += std::to_string(k.depth);
    if (k.kind == XmlToken::kEnd) {
      out += " </>\n";
      continue;
    }
    out += " <";
    auto name = [&](const XmlName& n) {
      if (!n.space.empty()) out.append("{").append(n.space).append("}");
      out += n.local;
    };
    name(k.name);
    for (const auto& a : k.attrs) {
      out += " ";
      name(a.name);
      out.append("=").append(a.value);
    }
    out += ">\n";
  }
}

XmlOptions attributesOnly(std::vector<std::string> names) {
  XmlOptions options;
  options.attributes = std::move(names);
  return options;
}
XmlOptions skipping(std::vector<std::pair<std::string, std::string>> elements) {
  XmlOptions options;
  options.skipped = std::move(elements);
  return options;
}

std::string tokensOf(std::string_view doc, XmlOptions options = {}) {
  auto r = XmlReader::Open(doc, std::move(options));
  if (!r) return "open: " + r.error().message();
  return tokens(**r);
}

TEST(XmlReaderTest, NextGivesTokensWithNamespacesAndDepths) {
  const std::string doc =
      "<?xml version='1.0'?>\n<a xmlns='urn:d' xmlns:p='urn:p' p:x='1' y='2'>t&amp;u"
      "<p:b xml:lang='en'><![CDATA[<c>]]></p:b><c xmlns='' p:z='3'/>\r\n<q:d/></a> trailing";
  EXPECT_EQ(tokensOf(doc),
            "1 <{urn:d}a xmlns=urn:d {http://www.w3.org/2000/xmlns/}p=urn:p {urn:p}x=1 y=2>\n"
            "'t&u'\n"
            "2 <{urn:p}b {http://www.w3.org/XML/1998/namespace}lang=en>\n"
            "'<c>'\n"
            "2 </>\n"
            "2 <c xmlns= {urn:p}z=3>\n"
            "2 </>\n"
            "'\n'\n"
            "2 <d>\n"  // an unbound prefix: no namespace
            "2 </>\n"
            "1 </>\n"
            "end");
  // Only the attributes asked for.
  EXPECT_EQ(tokensOf("<a x='1' p:y='2' z='3'/>", attributesOnly({"y", "z"})),
            "1 <a y=2 z=3>\n1 </>\nend");
}

TEST(XmlReaderTest, ErrorsCarryTheDocumentsLine) {
  EXPECT_EQ(tokensOf("<!-- a -->\n\n<a>\n<b></a>"),
            "1 <a>\n'\n'\n2 <b>\nerror: XML syntax error on line 4: mismatched tag");
  EXPECT_EQ(tokensOf("<a>"), "1 <a>\nerror: XML syntax error on line 1: unexpected EOF");
  EXPECT_EQ(tokensOf("<a>&e;</a>"), "1 <a>\nerror: XML syntax error on line 1: undefined entity");
  EXPECT_EQ(tokensOf("\n  "), "open: EOF");
}

// A reader that reads each item's title and skips everything else, printing what it read.
std::string titles(XmlReader& r) {
  std::string out;
  for (;;) {
    auto t = r.Next();
    if (!t) return out + "error: " + t.error().message();
    if (!*t) return out + "end";
    if ((*t)->kind != XmlToken::kStart || (*t)->depth == 1) continue;
    if ((*t)->name.local == "title") {
      std::string text = "stale";
      if (auto ok = r.ReadText(text); !ok) return out + "error: " + ok.error().message();
      out += "title '" + text + "'\n";
    } else if ((*t)->name.local != "item") {
      std::string name = (*t)->name.local;
      if (auto ok = r.Skip(); !ok) return out + "error: " + ok.error().message();
      out += "skipped " + name + "\n";
    }
  }
}

// ReadText takes an element's own text through its end tag and leaves out its children's;
// Skip passes over an element whole. The document and its outcome are the same in every
// mode and however the document is cut, skipped elements named in the options or not.
TEST(XmlReaderTest, ReadTextAndSkipInEveryModeAtEveryCut) {
  std::string long_text(100000, 'x');
  const std::string doc = "<rss><item><title>a<b>no</b>&lt;b</title><link>l<i/>" + long_text +
                          "</link><x/></item><item><title/><junk><title>no</title></junk>"
                          "<title>" +
                          long_text + "</title></item></rss>";
  const std::string want = "title 'a<b'\nskipped link\nskipped x\ntitle ''\nskipped junk\ntitle '" +
                           long_text + "'\nend";
  const std::vector<XmlOptions> modes = {
      {}, skipping({{"", "link"}}), skipping({{"", "link"}, {"", "junk"}, {"", "x"}})};
  for (size_t m = 0; m < modes.size(); ++m) {
    SCOPED_TRACE("mode " + std::to_string(m));
    auto whole = XmlReader::Open(doc, modes[m]);
    ASSERT_TRUE(whole);
    std::string got = titles(**whole);
    std::string expected = want;
    for (const auto& [space, local] : modes[m].skipped) {
      for (size_t at; (at = expected.find("skipped " + local + "\n")) != std::string::npos;) {
        expected.erase(at, local.size() + 9);
      }
    }
    EXPECT_EQ(got, expected);
    for (size_t split = 0; split <= doc.size(); split += split < 200 ? 1 : 9973) {
      PieceReader in(doc, 0, split);
      auto r = XmlReader::Open(in, modes[m]);
      ASSERT_TRUE(r);
      EXPECT_EQ(titles(**r), expected) << "split at " << split;
    }
    PieceReader bytes(doc, 7);
    auto r = XmlReader::Open(bytes, modes[m]);
    ASSERT_TRUE(r);
    EXPECT_EQ(titles(**r), expected) << "in pieces of 7";
  }
}

// An element named in the options is skipped wherever it stands below the root, by its
// namespace and local name; the root is never skipped, whatever its name.
TEST(XmlReaderTest, SkippedElementsByNamespaceAndName) {
  XmlOptions options = skipping({{"urn:n", "s"}});
  EXPECT_EQ(tokensOf("<s xmlns='urn:n'><s><t/></s><p:s xmlns:p='urn:o'/><s/>x</s>", options),
            "1 <{urn:n}s xmlns=urn:n>\n2 <{urn:o}s {http://www.w3.org/2000/xmlns/}p=urn:o>\n2 </>\n"
            "'x'\n1 </>\nend");
  // An error inside a skipped element is still an error.
  EXPECT_EQ(tokensOf("<r xmlns='urn:n'><s>\n<a></b></s></r>", options),
            "1 <{urn:n}r xmlns=urn:n>\nerror: XML syntax error on line 2: mismatched tag");
}

// Reading on past the root's end, within ReadText or Skip, fails rather than loops.
TEST(XmlReaderTest, ReadTextAndSkipAtTheEnd) {
  auto r = XmlReader::Open("<a/>");
  ASSERT_TRUE(r);
  ASSERT_TRUE((*r)->Next());
  ASSERT_TRUE((*r)->Next());  // the end tag
  std::string text;
  EXPECT_EQ((*r)->ReadText(text).error().message(),
            "XML reader: element read past the end of the document");
  EXPECT_EQ((*r)->Skip().error().message(),
            "XML reader: element read past the end of the document");
}

// A text longer than kXmlMaxText is refused where it is read, and passed over by Skip.
TEST(XmlReaderTest, ALongTextIsRefusedOnlyWhereRead) {
  const std::string doc = "<a><t>" + std::string(kXmlMaxText, 'x') + "y</t></a>";
  for (bool read : {true, false}) {
    auto r = XmlReader::Open(doc);
    ASSERT_TRUE(r);
    ASSERT_TRUE((*r)->Next());
    ASSERT_TRUE((*r)->Next());
    std::string text;
    Status ok = read ? (*r)->ReadText(text) : (*r)->Skip();
    if (read) {
      ASSERT_FALSE(ok);
      EXPECT_EQ(ok.error().message(), "XML document refused: a text longer than 16 MiB");
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(tokens(**r), "1 </>\nend");
    }
  }
}

// A source that fails mid-document: its error is handed on as it is, once the tokens read
// before it have been taken, wherever it breaks off, in Next, ReadText and Skip alike.
TEST(XmlReaderTest, SourceFailingMidDocument) {
  const std::string doc = "<a><title>text</title><c>more<d/></c></a>";
  PieceReader whole(doc, 3);
  auto w = XmlReader::Open(whole);
  ASSERT_TRUE(w);
  const std::string all = tokens(**w);
  for (size_t at = 0; at < doc.size(); ++at) {
    SCOPED_TRACE("failing at " + std::to_string(at));
    for (bool direct : {true, false}) {
      PieceReader in(doc, 3);
      in.ForceError(at, "read failed");
      auto r = XmlReader::Open(in);
      if (!r) {
        EXPECT_EQ(r.error().message(), "read failed");
        continue;
      }
      std::string got = direct ? tokens(**r) : titles(**r);
      ASSERT_TRUE(got.ends_with("error: read failed")) << got;
      // What came before the failure is what the whole document gives, up to a text that
      // may have come only in part.
      std::string before = got.substr(0, got.rfind("error: "));
      if (before.ends_with("'\n")) before.resize(before.size() - 2);
      if (direct) {
        EXPECT_TRUE(all.starts_with(before)) << got;
      }
    }
  }
}

}  // namespace
}  // namespace platform
