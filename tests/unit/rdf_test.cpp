#include <gtest/gtest.h>

#include "files.hpp"
#include "piece_reader.hpp"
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
  if (auto ok = unmarshalRdf(doc, out); !ok) return platform::Propagate(ok);
  return out;
}

std::vector<std::string> datesOf(const rdfData& d) {
  std::vector<std::string> out;
  for (const auto& it : d.Items) out.push_back(it.Date ? it.Date->String() : "<nil>");
  return out;
}

TEST(RdfTest, DecodesThePublishedFeed) {
  auto d = decode(Fixture("dsa-2024-05-07.xml"));
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->Channel.Title, "Debian Security");
  EXPECT_EQ(d->Items.size(), 30u);
  EXPECT_EQ(d->Channel.Items.RdfSeq.Items.size(), 30u);
  EXPECT_EQ(d->Channel.Items.RdfSeq.Items[0].Resource,
            "https://lists.debian.org/debian-security-announce/2024/msg00090.html");

  auto t = decode(Fixture("dsa-2025-09-28-trimmed.xml"));
  ASSERT_TRUE(t.has_value()) << t.error().message();
  ASSERT_EQ(t->Items.size(), 1u);
  EXPECT_EQ(t->Items[0].Title, "DSA-6012-1 nncp - security update");
  ASSERT_TRUE(t->Items[0].Date.has_value());
  EXPECT_EQ(t->Items[0].Date->String(), "2025-09-26");
}

struct MappingCase {
  std::string name, doc;
  std::vector<std::string> dates;
};
std::vector<MappingCase> mappingCases() {
  return {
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
      {"date in another namespace",
       feed(R"(<item><x:date xmlns:x="http://purl.org/dc/elements/1.1">bad</x:date></item>)"),
       {"<nil>"}},
      {"default namespaces and other prefixes",
       R"(<x:anything xmlns:x="urn:x"><rss:item xmlns:rss="http://purl.org/rss/1.0/">)"
       R"(<date xmlns="http://purl.org/dc/elements/1.1/">2023-05-06</date></rss:item></x:anything>)",
       {"2023-05-06"}},
      // The root stands for the document, even named like an element passed over below it.
      {"a root named channel",
       R"(<channel xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">)"
       "<item><dc:date>2024-01-01</dc:date></item><channel><item><dc:date>1999-01-01</dc:date>"
       "</item></channel></channel>",
       {"2024-01-01"}},
      {"a root named title",
       R"(<title xmlns="http://purl.org/rss/1.0/"><item><date xmlns="http://purl.org/dc/elements/1.1/">)"
       "2024-01-02</date><title>t</title></item></title>",
       {"2024-01-02"}},
      {"a root named link",
       R"(<link xmlns="http://purl.org/rss/1.0/"><item><link>l</link></item></link>)",
       {"<nil>"}},
      {"a root named description",
       R"(<description xmlns="http://purl.org/rss/1.0/"><item><description>d</description>)"
       "</item></description>",
       {"<nil>"}},
      {"an item inside channel is not an item",
       feed("<channel><item><dc:date>2023-01-01</dc:date></item></channel>"),
       {}},
      // A channel without items is a feed without advisories, in every mode (a check takes
      // no channel, and must still see it).
      {"a channel alone", feed("<channel><title>t</title></channel>"), {}},
      {"a prefixed channel under a root of another name",
       R"(<x xmlns:rss="http://purl.org/rss/1.0/"><rss:channel/></x>)",
       {}},
      {"an item beside other elements",
       feed("<other><item><dc:date>1999-01-01</dc:date></item></other><item/>"),
       {"<nil>"}},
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
      // The document type declaration is read by its grammar: what ends it inside a
      // literal, a comment or a processing instruction of the internal subset ends nothing.
      {"\"]>\" in a processing instruction of the internal subset",
       "<!DOCTYPE r [<?pi ]><r/> ?>]>" + feed("<item/>"),
       {"<nil>"}},
      {"quotes in a comment and a processing instruction of the internal subset",
       "<!DOCTYPE r [<!-- it's --><?pi it's?><!ENTITY e \"]>'\">]>" + feed("<item/>"),
       {"<nil>"}},
      {"literals in the external identifier and a declaration",
       "<!DOCTYPE r SYSTEM \"a]>b\" [\n<!ATTLIST r a CDATA 'x>y'>\n%pe; <!ELEMENT r ANY>]>\n" +
           feed("<item><dc:date>2023-01-01</dc:date></item>"),
       {"2023-01-01"}},
  };
}

TEST(RdfTest, MapsElementsByNamespaceAndParent) {
  for (const auto& c : mappingCases()) {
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

struct RefusedCase {
  std::string name, doc, want;
};
std::vector<RefusedCase> refusedCases() {
  const std::string date_prefix = "could not parse date: parsing time ";
  auto not_feed = [](const std::string& root) {
    return "not an RSS 1.0 feed: the root element " + root + " holds no RSS 1.0 channel or item";
  };
  return {
      {"empty body", "", "EOF"},
      {"plain text", "Not Found\n", "EOF"},
      {"comment only", "<!-- x -->  ", "EOF"},
      // Well-formed documents that are not feeds: nothing of RSS 1.0 below the root.
      {"an XHTML sign-in page",
       "<?xml version='1.0' encoding='UTF-8'?>\n<html xmlns='http://www.w3.org/1999/xhtml'>"
       "<head><title>Sign in</title></head><body><form action='/login'><input name='user'/>"
       "</form></body></html>\n",
       not_feed("\"html\" (namespace \"http://www.w3.org/1999/xhtml\")")},
      {"an RSS 2.0 document",
       "<rss version='2.0' xmlns:dc='http://purl.org/dc/elements/1.1/'><channel><title>t</title>"
       "<item><title>DSA-1-1 p</title><dc:date>2024-01-01</dc:date></item></channel></rss>",
       not_feed("\"rss\" (no namespace)")},
      {"an error document",
       "<?xml version='1.0' encoding='UTF-8'?>\n<Error><Code>NoSuchKey</Code>"
       "<Message>The specified key does not exist.</Message></Error>",
       not_feed("\"Error\" (no namespace)")},
      {"an empty root", "<r/>", not_feed("\"r\" (no namespace)")},
      {"an item in no namespace",
       R"(<r xmlns:dc="http://purl.org/dc/elements/1.1/"><item><dc:date>2023-01-01</dc:date></item></r>)",
       not_feed("\"r\" (no namespace)")},
      {"an item in a namespace with another scheme",
       R"(<r><item xmlns="https://purl.org/rss/1.0/"><date xmlns="http://purl.org/dc/elements/1.1/">2023-01-01</date></item></r>)",
       not_feed("\"r\" (no namespace)")},
      {"items deeper down only", feed("<other><item><dc:date>2023-01-01</dc:date></item></other>"),
       not_feed("\"RDF\" (namespace \"http://www.w3.org/1999/02/22-rdf-syntax-ns#\")")},
      // The root itself stands for the document: named channel, it is no channel of it.
      {"a root named channel, holding neither",
       R"(<channel xmlns="http://purl.org/rss/1.0/"><title>t</title></channel>)",
       not_feed("\"channel\" (namespace \"http://purl.org/rss/1.0/\")")},
      // What the message quotes of the document stays one line, and short.
      {"a long root name and namespace",
       "<a" + std::string(100, 'b') + " xmlns='urn:\xc3\xa9" + std::string(100, 'c') + "'/>",
       not_feed("\"a" + std::string(63, 'b') + "\"... (namespace \"urn:\\xc3\\xa9" +
                std::string(58, 'c') + "\"...)")},
      {"blank date", feed("<item><dc:date> 2023-03-01</dc:date></item>"),
       date_prefix + "\" 2023-03-01\": cannot parse \" 2023-03-01\" as year (four digits)"},
      {"date with a line break", feed("<item><dc:date>2023-03-01\n</dc:date></item>"),
       date_prefix + "\"2023-03-01\\n\": extra text: \"\\n\""},
      {"date with a time", feed("<item><dc:date>2023-03-01T10:00:00Z</dc:date></item>"),
       date_prefix + "\"2023-03-01T10:00:00Z\": extra text: \"T10:00:00Z\""},
      {"empty date", feed("<item><dc:date/></item>"),
       date_prefix + "\"\": cannot parse \"\" as year (four digits)"},
      {"a bad date in a root named channel",
       R"(<channel xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/">)"
       "<item><dc:date>x</dc:date></item></channel>",
       date_prefix + "\"x\": cannot parse \"x\" as year (four digits)"},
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
      {"invalid UTF-8 in text", feed("<item><title>\xc3\x28</title></item>"),
       "XML syntax error on line 1: not well-formed (invalid token)"},
      {"control character", feed("<item>\x01</item>"),
       "XML syntax error on line 1: not well-formed (invalid token)"},
      {"what a processing instruction holds does not end the declaration",
       "<!DOCTYPE r [<?pi ]> ?>\n<!ENTITY e 'x'>]>\n<r>&e;</r>",
       "XML syntax error on line 3: undefined entity"},
      {"an error in the root after a prolog of several lines",
       "<?xml version='1.0'?>\r\n<!-- a\nb -->\n<r>\n<a></b></r>",
       "XML syntax error on line 5: mismatched tag"},
      {"the root cut off after several lines", "<!-- a -->\n<r>\n<a>\r\n",
       "XML syntax error on line 4: unexpected EOF"},
  };
}

TEST(RdfTest, RefusedDocuments) {
  for (const auto& c : refusedCases()) {
    SCOPED_TRACE(c.name);
    auto d = decode(c.doc);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().message(), c.want);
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

// Everything a decode gives, as text: the error, or the channel and every item, with what
// a consumer of needs (and, without with_channel, of no channel) does not read left out.
std::string describe(platform::Status ok, rdfData d, itemNeeds needs = {true, true, true},
                     bool with_channel = true) {
  if (!ok) return "error: " + ok.error().message();
  if (!with_channel) d.Channel = {};
  std::string out = "channel " + d.Channel.Title + "\n";
  for (const auto& li : d.Channel.Items.RdfSeq.Items) out += "li " + li.Resource + "\n";
  for (auto& it : d.Items) {
    if (!needs.title) it.Title.clear();
    if (!needs.link) it.Link.clear();
    if (!needs.description) it.Description.clear();
    out += it.String() + "\n";
  }
  return out;
}

std::string outcome(platform::Reader& source, itemNeeds needs = {true, true, true},
                    bool with_channel = true) {
  rdfData d;
  itemConsumer all{needs, [&](item& it) -> platform::Status {
                     d.Items.push_back(std::move(it));
                     return {};
                   }};
  auto ok = decodeRdf(source, all, with_channel ? &d.Channel : nullptr);
  return describe(ok, std::move(d), needs, with_channel);
}

// The whole document decoded at once, as a consumer of needs would see it.
std::string outcomeWhole(const std::string& doc, itemNeeds needs = {true, true, true},
                         bool with_channel = true) {
  rdfData d;
  auto ok = unmarshalRdf(doc, d);
  return describe(ok, std::move(d), needs, with_channel);
}

// What each operation reads: the get's texts, a check in the filter or advisory mode (titles
// only), a check in the day mode (dates only); what an operation does not read, the reader
// passes over by itself.
struct Mode {
  std::string name;
  itemNeeds needs;
  bool with_channel;
};
const std::vector<Mode> kModes = {{"everything", {true, true, true}, true},
                                  {"texts, no channel", {true, true, true}, false},
                                  {"titles", {true, false, false}, false},
                                  {"dates", {false, false, false}, false},
                                  {"dates and channel", {false, false, false}, true}};

// Documents whose elements passed over stand next to one another, next to those read, and
// inside them, so that a piece may end inside any of them.
std::vector<std::string> skippingDocs() {
  std::string creators;
  for (int i = 1; i <= 40; ++i) {
    creators += "<item><dc:creator>Debian</dc:creator><title>DSA-" + std::to_string(i) +
                "-1 p</title><link>L</link><description>D</description><dc:date>2024-01-" +
                std::to_string(10 + i % 20) + "</dc:date></item>\n";
  }
  return {
      // Served in two pieces, the first ending inside a title, this once gave no day.
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns=\"http://purl.org/rss/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "<item><dc:creator>Debian</dc:creator><title>DSA-1-1 a</title><dc:date>2024-01-01</dc:date>"
      "</item>\n<item><title>DSA-2-1 b</title><dc:date>2024-01-02</dc:date></item>\n</rdf:RDF>\n",
      feed(creators),
      feed("<item><x/><title>t</title><link>l</link><description>d</description><y/>"
           "<channel><item><dc:date>1999-01-01</dc:date></item></channel>"
           "<dc:date>2024-01-03</dc:date></item>"),
      feed("<x/><channel><title>c</title></channel><item><a>1</a><link>l<item><dc:date>1999-01-01"
           "</dc:date></item></link><item><dc:date>1998-01-01</dc:date></item><dc:date>"
           "2024-01-04</dc:date></item>"),
      feed("<item><b><title/></b><title><title>t</title></title><dc:date>2024-01-05</dc:date>"
           "</item><item><c/><description>d</description></item>"),
      // A mismatched tag right after a passed-over element, inside one, and a bad date.
      feed("<item><a>x</a><title>t</link><dc:date>2024-01-06</dc:date></item>"),
      feed("<item><a/><title>t<b></title></item>"),
      feed("<item><a>x</a><description>d</description><dc:date>bad</dc:date></item>"),
  };
}

TEST(RdfTest, DocumentsInPiecesDecodeAsWhole) {
  std::vector<std::string> docs = {
      feed("<channel><title>one</title><items><rdf:Seq><rdf:li rdf:resource='a'/></rdf:Seq>"
           "</items></channel><item><title>T &amp; &#x41;</title><link>L</link>"
           "<description><![CDATA[<p>]]>x</description><dc:date>2023-01-01</dc:date></item>"),
      Fixture("dsa-2025-09-28-trimmed.xml")};
  for (const auto& c : mappingCases()) docs.push_back(c.doc);
  for (const auto& c : refusedCases()) docs.push_back(c.doc);
  for (const auto& doc : skippingDocs()) docs.push_back(doc);
  // Every mode, in pieces of a few bytes and in two pieces cut at every offset: wherever a
  // piece ends (inside an element read, passed over by the caller, or passed over by the
  // reader itself), the decode gives what the whole document gives.
  for (const auto& doc : docs) {
    SCOPED_TRACE(platform::Quote(doc, 200));
    for (const auto& m : kModes) {
      SCOPED_TRACE(m.name);
      std::string want = outcomeWhole(doc, m.needs, m.with_channel);
      for (size_t piece : {1, 2, 3, 7}) {
        PieceReader in(doc, piece);
        EXPECT_EQ(outcome(in, m.needs, m.with_channel), want) << "in pieces of " << piece;
      }
      for (size_t split = 0; split <= doc.size(); ++split) {
        PieceReader in(doc, 0, split);
        EXPECT_EQ(outcome(in, m.needs, m.with_channel), want) << "split at " << split;
      }
    }
  }
  std::string published = Fixture("dsa-2024-05-07.xml");
  for (const auto& m : kModes) {
    std::string want = outcomeWhole(published, m.needs, m.with_channel);
    for (size_t piece : {1, 2, 3, 7, 4096}) {
      PieceReader in(published, piece);
      EXPECT_EQ(outcome(in, m.needs, m.with_channel), want) << m.name << " in pieces of " << piece;
    }
  }
}

// A consumer that reads no text gets the same dates, and the same errors, as one that reads
// them all; long texts come whole, however they were cut.
TEST(RdfTest, TextsNotReadAreSkippedAlike) {
  std::string long_text(300000, 'x');
  long_text += "&lt;";
  std::vector<std::string> docs = {
      feed("<item><title>" + long_text + "</title><description>" + long_text +
           "</description><dc:date>2023-01-01</dc:date>"
           "</item><item><title>t</title><dc:date>x</dc:date></item>"),
      // Texts in a prefixed namespace, or in another; an error inside a text not read.
      feed("<item><r:title xmlns:r='http://purl.org/rss/1.0/'>a<b/></r:title>\n"
           "<title xmlns='urn:x'><dc:date>1999-01-01</dc:date></title>"
           "<dc:date>2023-01-02</dc:date></item><channel><title>t</title></channel>"),
      feed("<item><dc:date>2023-01-01</dc:date><description>\n<a>\n</b></description></item>")};
  for (const auto& c : mappingCases()) docs.push_back(c.doc);
  for (const auto& c : refusedCases()) docs.push_back(c.doc);
  auto datesOnly = [](std::string text) {
    std::string out;
    for (size_t at = 0; (at = text.find("Date: ", at)) != std::string::npos; at += 6) {
      out += text.substr(at, 16) + ";";
    }
    return text.starts_with("error: ") ? text : out;
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(platform::Quote(doc, 200));
    PieceReader all(doc, 7), none(doc, 7), check(doc, 7);
    std::string want = datesOnly(outcome(all));
    EXPECT_EQ(datesOnly(outcome(none, {false, false, false})), want);
    EXPECT_EQ(datesOnly(outcome(check, {false, false, false}, false)), want) << "no channel";
  }
  std::string doc = feed("<item><title>" + long_text + "</title></item>");
  PieceReader in(doc, 4093);
  EXPECT_NE(outcome(in).find("Title: " + long_text.substr(0, 300000) + "<\n"), std::string::npos);
}

TEST(RdfTest, NestingIsBounded) {
  auto nested = [](size_t depth) {
    std::string doc = "<r xmlns='http://purl.org/rss/1.0/'><item/>";
    for (size_t i = 1; i < depth; ++i) doc += "<a>";
    for (size_t i = 1; i < depth; ++i) doc += "</a>";
    return doc + "</r>";
  };
  rdfData d;
  EXPECT_TRUE(unmarshalRdf(nested(platform::kXmlMaxDepth), d).has_value());
  auto refused = unmarshalRdf(nested(platform::kXmlMaxDepth + 1), d);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "XML document refused on line 1: elements nested deeper than 500000");
}

// The bound on namespace declarations holds alike in every mode: whether a document is
// refused does not depend on what the operation reads.
TEST(RdfTest, NamespaceDeclarationsAreBoundedInEveryMode) {
  auto doc = [](size_t in_scope) {
    std::string nest;
    for (size_t i = 3; i < in_scope; ++i) nest += "<a xmlns:p='u'>";  // the root declares 3
    for (size_t i = 3; i < in_scope; ++i) nest += "</a>";
    return feed("<item><title>t" + nest + "</title><dc:date>2024-01-01</dc:date></item>");
  };
  std::string at_bound = doc(platform::kXmlMaxNamespaces),
              past = doc(platform::kXmlMaxNamespaces + 1);
  for (const auto& m : kModes) {
    SCOPED_TRACE(m.name);
    PieceReader ok(at_bound, 1 << 16), refused(past, 1 << 16);
    EXPECT_NE(outcome(ok, m.needs, m.with_channel).find("Date: 2024-01-01"), std::string::npos);
    EXPECT_EQ(outcome(refused, m.needs, m.with_channel),
              "error: XML document refused on line 1: more than 100000 namespace declarations "
              "in scope");
  }
}

TEST(RdfTest, ALongTextIsRefusedOnlyWhereItIsRead) {
  std::string doc = feed("<item><title>" + std::string(platform::kXmlMaxText + 1, 'x') +
                         "</title><dc:date>2023-01-01</dc:date></item>");
  rdfData d;
  auto refused = unmarshalRdf(doc, d);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "XML document refused: a text longer than 16 MiB");
  PieceReader in(doc, 1 << 16);
  EXPECT_EQ(outcome(in, {false, true, true}),
            "channel \nItem[Title: \nLink: \nDescription: \nDate: 2023-01-01]\n");
}

}  // namespace
}  // namespace dsa
