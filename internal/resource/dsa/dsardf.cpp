#include "resource/dsa/dsardf.hpp"

#include "resource/dsa/dsa.hpp"

namespace dsa {

using platform::Fail;
using platform::Status;
using platform::XmlReader;
using platform::XmlToken;

std::string dcDate::String() const {
  std::chrono::year_month_day ymd(date);
  int y = static_cast<int>(ymd.year());
  unsigned m = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
  // Years are 0000 to 9999 here: parseISODate accepts nothing else.
  char text[10] = {static_cast<char>('0' + y / 1000 % 10),
                   static_cast<char>('0' + y / 100 % 10),
                   static_cast<char>('0' + y / 10 % 10),
                   static_cast<char>('0' + y % 10),
                   '-',
                   static_cast<char>('0' + m / 10),
                   static_cast<char>('0' + m % 10),
                   '-',
                   static_cast<char>('0' + d / 10),
                   static_cast<char>('0' + d % 10)};
  return std::string(text, sizeof text);
}

std::string item::String() const {
  return "Item[Title: " + Title + "\nLink: " + Link + "\nDescription: " + Description +
         "\nDate: " + (Date ? Date->String() : "<nil>") + "]";
}

Status dcDate::UnmarshalXML(XmlReader& d, const XmlToken&) {
  std::string text;
  if (auto ok = d.ReadText(text); !ok) return Fail("could not parse element: %w", ok.error());
  auto parsed = parseISODate(text);
  if (!parsed) return platform::Propagate(parsed);
  date = *parsed;
  return {};
}

namespace {

bool is(const XmlToken& t, std::string_view space, std::string_view local) {
  return t.name.local == local && t.name.space == space;
}

// Reads the children of the element just opened, through its end tag: each child's start
// tag goes to child, which must read that child whole; character data is passed over.
template <typename F>
Status forEachChild(XmlReader& r, F child) {
  for (;;) {
    auto tok = r.Next();
    if (!tok) return platform::Propagate(tok);
    if (!*tok || (*tok)->kind == XmlToken::kEnd) return {};
    if ((*tok)->kind != XmlToken::kStart) continue;
    if (auto ok = child(**tok); !ok) return ok;
  }
}

// A text field: the element's own character data replaces what the field held.
Status readText(XmlReader& r, std::string& field) { return r.ReadText(field); }

// A text field that the consumer reads, or an element passed over.
Status readText(XmlReader& r, std::string& field, bool wanted) {
  return wanted ? r.ReadText(field) : r.Skip();
}

Status decodeItem(XmlReader& r, item& it, const itemNeeds& needs) {
  return forEachChild(r, [&](const XmlToken& t) -> Status {
    if (is(t, kRssNamespace, "title")) return readText(r, it.Title, needs.title);
    if (is(t, kRssNamespace, "link")) return readText(r, it.Link, needs.link);
    if (is(t, kRssNamespace, "description")) {
      return readText(r, it.Description, needs.description);
    }
    if (is(t, kDcNamespace, "date")) {
      if (!it.Date) it.Date.emplace();
      return it.Date->UnmarshalXML(r, t);
    }
    return r.Skip();
  });
}

Status decodeSeq(XmlReader& r, rdfSeq& seq) {
  return forEachChild(r, [&](const XmlToken& t) -> Status {
    if (!is(t, kRdfNamespace, "li")) return r.Skip();
    rdfItem& li = seq.Items.emplace_back();
    for (const auto& a : t.attrs) {
      if (a.name.local == "resource") li.Resource = a.value;  // the last one wins
    }
    return r.Skip();
  });
}

Status decodeChannel(XmlReader& r, channel& ch) {
  return forEachChild(r, [&](const XmlToken& t) -> Status {
    if (is(t, kRssNamespace, "title")) return readText(r, ch.Title);
    if (is(t, kRssNamespace, "items")) {
      return forEachChild(r, [&](const XmlToken& s) -> Status {
        if (is(s, kRdfNamespace, "Seq")) return decodeSeq(r, ch.Items.RdfSeq);
        return r.Skip();
      });
    }
    return r.Skip();
  });
}

// "the root element "NAME" (namespace "URI")", for a message.
std::string describeRoot(const XmlToken& root) {
  return "the root element " + platform::Quote(root.name.local) + " (" +
         (root.name.space.empty() ? "no namespace"
                                  : "namespace " + platform::Quote(root.name.space)) +
         ")";
}

// The root's children, the reader being just past the root's start tag.
Status decodeRoot(XmlReader& r, const std::string& root, const itemConsumer& items, channel* ch) {
  // The root stands for the whole document, whatever its name; but a document with
  // neither a channel nor an item below it is no feed (a sign-in page, an error document,
  // RSS 2.0), and read as one it would report no advisories where it should fail.
  bool feed = false;
  auto ok = forEachChild(r, [&](const XmlToken& t) -> Status {
    if (is(t, kRssNamespace, "channel")) {
      feed = true;
      return ch ? decodeChannel(r, *ch) : r.Skip();
    }
    if (is(t, kRssNamespace, "item")) {
      feed = true;
      item it;
      if (auto ok = decodeItem(r, it, items.needs); !ok) return ok;
      return items.add(it);
    }
    return r.Skip();
  });
  if (ok && !feed) {
    return Fail("not an RSS 1.0 feed: " + root + " holds no RSS 1.0 channel or item");
  }
  return ok;
}

Status decode(platform::Result<std::unique_ptr<XmlReader>> reader, const itemConsumer& items,
              channel* ch) {
  if (!reader) return platform::Propagate(reader);
  XmlReader& r = **reader;
  auto root = r.Next();
  if (!root) return platform::Propagate(root);
  if (!*root) return Fail("EOF");  // the reader opens at the root's start tag: never here
  return decodeRoot(r, describeRoot(**root), items, ch);
}

// The decoder reads no attribute but the "resource" of "li". The elements it would skip
// wherever they are (the texts nobody reads) the reader passes over by itself; a channel
// that nobody takes the decoder skips, as it must see one below the root.
platform::XmlOptions readerOptions(const itemNeeds& needs, bool channel) {
  platform::XmlOptions options;
  options.attributes = std::vector<std::string>{"resource"};
  auto skip = [&](std::string_view local) {
    options.skipped.emplace_back(std::string(kRssNamespace), std::string(local));
  };
  if (!channel && !needs.title) skip("title");
  if (!needs.link) skip("link");
  if (!needs.description) skip("description");
  return options;
}

}  // namespace

Status unmarshalRdf(std::string_view document, rdfData& out) {
  itemConsumer all{{true, true, true}, [&](item& it) -> Status {
                     out.Items.push_back(std::move(it));
                     return {};
                   }};
  return decode(XmlReader::Open(document, readerOptions(all.needs, true)), all, &out.Channel);
}

Status decodeRdf(platform::Reader& source, const itemConsumer& items, channel* ch) {
  return decode(XmlReader::Open(source, readerOptions(items.needs, ch != nullptr)), items, ch);
}

}  // namespace dsa
