#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "resource/dsa/dsa.hpp"

namespace dsa {
namespace {

const std::string kHead =
    R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" )"
    R"(xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">)";
const std::string kTail = "</rdf:RDF>";

// A feed document whose root holds body.
std::string feed(const std::string& body) { return kHead + body + kTail; }

platform::Result<rdfData> decode(const std::string& doc) {
  rdfData out;
  if (auto ok = unmarshalRdf(doc, out); !ok) return platform::Unexpected(ok.error());
  return out;
}

std::vector<std::string> datesOf(const rdfData& d) {
  std::vector<std::string> out;
  for (const auto& it : d.Items) out.push_back(it.Date ? it.Date->String() : "<nil>");
  return out;
}

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(KESTREL_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(RdfTest, DecodesThePublishedFeed) {
  auto d = decode(fixture("dsa-2024-05-07.xml"));
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->Channel.Title, "Debian Security");
  EXPECT_EQ(d->Items.size(), 30u);
  EXPECT_EQ(d->Channel.Items.RdfSeq.Items.size(), 30u);
  EXPECT_EQ(d->Channel.Items.RdfSeq.Items[0].Resource,
            "https://lists.debian.org/debian-security-announce/2024/msg00090.html");

  auto t = decode(fixture("dsa-2025-09-28-trimmed.xml"));
  ASSERT_TRUE(t.has_value()) << t.error().message();
  ASSERT_EQ(t->Items.size(), 1u);
  EXPECT_EQ(t->Items[0].String(),
            "Item[Title: DSA-6012-1 nncp - security update\n"
            "Link: https://lists.debian.org/debian-security-announce/2025/msg00177.html\n"
            "Description: <a href=\"https://security-tracker.debian.org/tracker/DSA-6012-1\">"
            "https://security-tracker.debian.org/tracker/DSA-6012-1</a>\n"
            "Date: 2025-09-26]");
}

TEST(RdfTest, MapsElementsByNamespaceAndParent) {
  struct {
    std::string name, doc;
    std::vector<std::string> dates;
  } cases[] = {
      {"three items in order",
       feed("<channel/><item><dc:date>2023-03-04</dc:date></item>"
            "<item><dc:date>2023-03-01</dc:date></item><item><dc:date>2023-03-02</dc:date></item>"),
       {"2023-03-04", "2023-03-01", "2023-03-02"}},
      {"item without a date", feed("<item><title>t</title></item>"), {"<nil>"}},
      {"text around a child element is joined",
       feed("<item><dc:date>2023-<b>junk</b>03-01</dc:date></item>"),
       {"2023-03-01"}},
      {"comments and CDATA",
       feed("<item><dc:date><!-- c -->2023-03<![CDATA[-01]]></dc:date></item>"),
       {"2023-03-01"}},
      {"the later of two dates",
       feed("<item><dc:date>2023-01-01</dc:date><dc:date>2023-02-02</dc:date></item>"),
       {"2023-02-02"}},
      {"item in no namespace",
       R"(<r xmlns:dc="http://purl.org/dc/elements/1.1/"><item><dc:date>2023-01-01</dc:date></item></r>)",
       {}},
      {"date in another namespace",
       feed(R"(<item><x:date xmlns:x="http://purl.org/dc/elements/1.1">bad</x:date></item>)"),
       {"<nil>"}},
      {"namespace with another scheme",
       R"(<r><item xmlns="https://purl.org/rss/1.0/"><date xmlns="http://purl.org/dc/elements/1.1/">2023-01-01</date></item></r>)",
       {}},
      {"default namespaces and other prefixes",
       R"(<x:anything xmlns:x="urn:x"><rss:item xmlns:rss="http://purl.org/rss/1.0/">)"
       R"(<date xmlns="http://purl.org/dc/elements/1.1/">2023-05-06</date></rss:item></x:anything>)",
       {"2023-05-06"}},
      {"an item inside channel is not an item",
       feed("<channel><item><dc:date>2023-01-01</dc:date></item></channel>"),
       {}},
      {"an item deeper down is not an item",
       feed("<other><item><dc:date>2023-01-01</dc:date></item></other>"),
       {}},
      {"unmapped elements are skipped whole",
       feed("<x><y><dc:date>bad</dc:date></y></x><item><foo><dc:date>bad</dc:date></foo></item>"),
       {"<nil>"}},
      {"bytes after the root are not read", feed("<item/>") + "<<junk \xff\x00", {"<nil>"}},
      {"prolog: declaration, doctype, comment, PI, text",
       "\xef\xbb\xbf<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE rdf [<!ENTITY x 'y'> <!-- ] "
       "> -->]>"
       "<!-- c --><?pi x?> stray text &amp; &#65;\n" +
           feed("<item/>"),
       {"<nil>"}},
      {"no declaration, CRLF line ends",
       "\r\n" + feed("<item>\r\n<dc:date>2023-01-01</dc:date></item>"),
       {"2023-01-01"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decode(c.doc);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(datesOf(*d), c.dates);
  }
}

TEST(RdfTest, TextFieldsAndRepeatedRecords) {
  auto d = decode(
      feed("<channel><title>one</title><items><rdf:Seq><rdf:li rdf:resource='a'/><li resource='b'/>"
           "<rdf:li x:resource='c' xmlns:x='urn:x' resource='d'/></rdf:Seq></items></channel>"
           "<channel><title>two</title><items><rdf:Seq><rdf:li rdf:resource='e'/></rdf:Seq></items>"
           "</channel>"
           "<item><title>  T &lt;1&gt;\n </title><link>L</link><link></link>"
           "<description>a<b>x</b>b</description></item>"));
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->Channel.Title, "two");
  std::vector<std::string> resources;
  for (const auto& li : d->Channel.Items.RdfSeq.Items) resources.push_back(li.Resource);
  // A plain "li" is in the default (RSS) namespace, so it is not an rdf:li.
  EXPECT_EQ(resources, (std::vector<std::string>{"a", "d", "e"}));
  ASSERT_EQ(d->Items.size(), 1u);
  EXPECT_EQ(d->Items[0].Title, "  T <1>\n ");
  EXPECT_EQ(d->Items[0].Link, "");
  EXPECT_EQ(d->Items[0].Description, "ab");
}

TEST(RdfTest, RefusedDocuments) {
  const std::string date_prefix = "could not parse date: parsing time ";
  struct {
    std::string name, doc, want;
  } cases[] = {
      {"empty body", "", "EOF"},
      {"plain text", "Not Found\n", "EOF"},
      {"comment only", "<!-- x -->  ", "EOF"},
      {"blank date", feed("<item><dc:date> 2023-03-01</dc:date></item>"),
       date_prefix + "\" 2023-03-01\": cannot parse \" 2023-03-01\" as year (four digits)"},
      {"date with a line break", feed("<item><dc:date>2023-03-01\n</dc:date></item>"),
       date_prefix + "\"2023-03-01\\n\": extra text: \"\\n\""},
      {"date with a time", feed("<item><dc:date>2023-03-01T10:00:00Z</dc:date></item>"),
       date_prefix + "\"2023-03-01T10:00:00Z\": extra text: \"T10:00:00Z\""},
      {"empty date", feed("<item><dc:date/></item>"),
       date_prefix + "\"\": cannot parse \"\" as year (four digits)"},
      {"a bad earlier date", feed("<item><dc:date>x</dc:date><dc:date>2023-01-01</dc:date></item>"),
       date_prefix + "\"x\": cannot parse \"x\" as year (four digits)"},
      {"syntax error inside a date", feed("<item><dc:date>2023-01-01<b></dc:date></item>"),
       "could not parse element: XML syntax error on line 1: mismatched tag"},
      {"unclosed element", kHead + "\n<item>", "XML syntax error on line 2: unexpected EOF"},
      {"undeclared entity in an HTML page", "<!DOCTYPE html>\n<html><body>&nbsp;</body></html>",
       "XML syntax error on line 2: undefined entity"},
      {"entity declared in the DTD", "<!DOCTYPE r [<!ENTITY e 'x'>]>\n\n<r>&e;</r>",
       "XML syntax error on line 3: undefined entity"},
      {"unquoted attribute", "<r>\n<a x=1/></r>",
       "XML syntax error on line 2: not well-formed (invalid token)"},
      {"end tag without start", "</r>",
       "XML syntax error on line 1: unexpected end element before the root element"},
      {"encoding other than UTF-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>",
       "XML declaration on line 1: unsupported encoding \"ISO-8859-1\"; only UTF-8 is read"},
      {"version other than 1.0", "<?xml version=\"1.1\"?><r/>",
       "XML declaration on line 1: unsupported version \"1.1\"; only version 1.0 is read"},
      {"UTF-16 byte-order mark", "\xff\xfe<\0r\0/\0>\0",
       "XML syntax error on line 1: invalid UTF-8 or character outside the XML range"},
      {"invalid UTF-8 in text", feed("<item><title>\xc3\x28</title></item>"),
       "XML syntax error on line 1: not well-formed (invalid token)"},
      {"control character", feed("<item>\x01</item>"),
       "XML syntax error on line 1: not well-formed (invalid token)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decode(c.doc);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().message(), c.want);
  }
}

TEST(RdfTest, EncodingNameInAnyCaseIsAccepted) {
  for (std::string enc : {"UTF-8", "utf-8", "Utf-8"}) {
    SCOPED_TRACE(enc);
    auto d = decode("<?xml version=\"1.0\" encoding=\"" + enc + "\"?>" + feed("<item/>"));
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(d->Items.size(), 1u);
  }
}

TEST(RdfTest, DeepNestingAndManyItems) {
  std::string nested;
  for (int i = 0; i < 300000; ++i) nested += "<a>";
  for (int i = 0; i < 300000; ++i) nested += "</a>";
  auto d = decode(feed(nested + "<item><dc:date>2023-01-01</dc:date></item>"));
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(datesOf(*d), std::vector<std::string>{"2023-01-01"});

  std::string many;
  for (int i = 0; i < 5000; ++i)
    many += "<item><dc:date>2023-01-0" + std::to_string(1 + i % 9) + "</dc:date></item>";
  auto m = decode(feed(many));
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->Items.size(), 5000u);
  EXPECT_EQ(collectDates(*m).size(), 9u);
}

}  // namespace
}  // namespace dsa
