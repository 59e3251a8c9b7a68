// The advisory feed's records (RSS 1.0 over RDF), and how the feed's XML maps onto them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/io.hpp"
#include "platform/xml/xml.hpp"

namespace dsa {

// Namespace URIs of the elements that the feed's records are read from.
inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kRssNamespace = "http://purl.org/rss/1.0/";
inline constexpr std::string_view kDcNamespace = "http://purl.org/dc/elements/1.1/";

// A Dublin Core date: the calendar day of an item, at midnight UTC.
struct dcDate {
  std::chrono::sys_days date;

  // Decodes one dc:date element, the reader being just past its start tag; returns with
  // the element read through its end tag.
  platform::Status UnmarshalXML(platform::XmlReader& d, const platform::XmlToken& start);
  // YYYY-MM-DD.
  std::string String() const;
};

struct rdfItem {
  std::string Resource;
};

struct rdfSeq {
  std::vector<rdfItem> Items;
};

struct items {
  rdfSeq RdfSeq;
};

struct channel {
  std::string Title;
  items Items;
};

struct item {
  std::string Title;
  std::string Link;
  std::string Description;
  std::optional<dcDate> Date;

  std::string String() const;
};

struct rdfData {
  channel Channel;
  std::vector<item> Items;
};

// Decodes a whole feed document into out, which must be empty. On failure out is left
// partly filled and must not be used.
platform::Status unmarshalRdf(std::string_view document, rdfData& out);

// The texts of an item that a consumer reads; those it does not read are passed over in
// the document and never copied. The date is always read.
struct itemNeeds {
  bool title = false;
  bool link = false;
  bool description = false;
};

// Takes the feed's items one at a time, in document order, each as soon as it is complete.
// add may move from the item; a failure it returns ends the decode with that failure.
struct itemConsumer {
  itemNeeds needs;
  std::function<platform::Status(item&)> add;
};

// Decodes a feed document as source delivers it, handing each item to items and filling
// ch, when given, with the channel (which is otherwise passed over). On failure what was
// handed on must not be used.
platform::Status decodeRdf(platform::Reader& source, const itemConsumer& items, channel* ch);

}  // namespace dsa
