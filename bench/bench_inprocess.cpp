// In-process costs: reading the request, decoding the feed, undoing gzip, collecting the
// dates, selecting versions under the settings, and reading the tracker's list for a get.
// Run: build/bench_inprocess
#include <benchmark/benchmark.h>

#include <algorithm>

#include "debian/tracker.hpp"
#include "files.hpp"
#include "gzip_of.hpp"
#include "piece_reader.hpp"
#include "platform/http/gzip.hpp"
#include "resource/dsa/dsa.hpp"
#include "resource/dsa/selection.hpp"

namespace {

std::string publishedFeed() { return Fixture("dsa-2024-05-07.xml"); }

// A feed shaped like the published one, with n items of about 1 KB.
std::string syntheticFeed(int n) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
      "xmlns=\"http://purl.org/rss/1.0/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel><title>Debian Security</title>"
      "<items><rdf:Seq>\n";
  for (int i = 0; i < n; ++i)
    doc += "<rdf:li rdf:resource=\"https://lists.example/" + std::to_string(i) + "\" />\n";
  doc += "</rdf:Seq></items></channel>\n";
  std::string filler;
  for (int i = 0; i < 4; ++i) {
    filler +=
        "&lt;p&gt;Several vulnerabilities were discovered in the package, which may result in "
        "privilege escalation, denial of service or information leaks.&lt;/p&gt; ";
  }
  for (int i = 0; i < n; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "20%02d-%02d-%02d", 10 + i % 14, 1 + i % 12, 1 + i % 28);
    doc += "<item rdf:about=\"https://lists.example/" + std::to_string(i) + "\">\n<title>DSA-" +
           std::to_string(i) +
           "-1 package - security update</title>\n<link>https://lists.example/" +
           std::to_string(i) + "</link>\n<dc:date>" + date + "</dc:date>\n<description>" + filler +
           "</description>\n</item>\n";
  }
  return doc + "</rdf:RDF>\n";
}

void BM_ReadCheckInput(benchmark::State& state) {
  for (auto _ : state) {
    platform::StringReader in(
        R"({"source":{"uri":"x","tags":[1,2,3]},"version":{"date":"2024-05-07"}})");
    platform::StringWriter out;
    auto got = dsa::NewResource(in, out).readCheckInput();
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_ReadCheckInput);

void decode(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    dsa::rdfData feed;
    auto ok = dsa::unmarshalRdf(doc, feed);
    if (!ok) state.SkipWithError(ok.error().message().c_str());
    benchmark::DoNotOptimize(feed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
void BM_DecodePublishedFeed(benchmark::State& state) { decode(state, publishedFeed()); }
BENCHMARK(BM_DecodePublishedFeed);
void BM_DecodeSyntheticFeed(benchmark::State& state) {
  decode(state, syntheticFeed(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_DecodeSyntheticFeed)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

// What a check decodes: the dates alone, as the body arrives.
void checkDecode(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    PieceReader in(doc, 16384);  // as libcurl hands a body on
    size_t dated = 0;
    dsa::itemConsumer dates{{false, false, false}, [&](dsa::item& it) -> platform::Status {
                              dated += it.Date.has_value();
                              return {};
                            }};
    auto ok = dsa::decodeRdf(in, dates, nullptr);
    if (!ok) state.SkipWithError(ok.error().message().c_str());
    benchmark::DoNotOptimize(dated);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
void BM_CheckDecodePublishedFeed(benchmark::State& state) { checkDecode(state, publishedFeed()); }
BENCHMARK(BM_CheckDecodePublishedFeed);
void BM_CheckDecodeSyntheticFeed(benchmark::State& state) {
  checkDecode(state, syntheticFeed(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_CheckDecodeSyntheticFeed)
    ->Arg(3000)
    ->Arg(30000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond);

// Namespace declarations: n nested elements declaring the same prefix inside a date (each
// declaration shadows the last), and n declarations on the root with 100,000 elements after
// them, each name looked up among them.
void BM_CheckDecodeNestedDeclarations(benchmark::State& state) {
  auto n = static_cast<size_t>(state.range(0));
  std::string doc =
      "<r xmlns='http://purl.org/rss/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'><item>"
      "<dc:date>2024-01-01";
  for (size_t i = 0; i < n; ++i) doc += "<a xmlns:p='u'>";
  for (size_t i = 0; i < n; ++i) doc += "</a>";
  checkDecode(state, doc + "</dc:date></item></r>");
}
BENCHMARK(BM_CheckDecodeNestedDeclarations)->Arg(10000)->Arg(99990)->Unit(benchmark::kMillisecond);
void BM_CheckDecodeManyInScope(benchmark::State& state) {
  std::string doc =
      "<r xmlns='http://purl.org/rss/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'";
  for (int64_t i = 0; i < state.range(0); ++i) {
    doc += " xmlns:p" + std::to_string(i) + "='u" + std::to_string(i) + "'";
  }
  doc += ">";
  for (int i = 0; i < 100000; ++i) doc += "<item/>";
  checkDecode(state, doc + "</r>");
}
BENCHMARK(BM_CheckDecodeManyInScope)->Arg(10000)->Arg(99990)->Unit(benchmark::kMillisecond);

void BM_Gunzip(benchmark::State& state) {
  std::string gz = GzipOf(syntheticFeed(30000));
  for (auto _ : state) {
    platform::GzipInflater g(64u << 20);
    std::string out;
    auto ok = g.Feed(gz, out);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gz.size()));
}
BENCHMARK(BM_Gunzip)->Unit(benchmark::kMillisecond);

void BM_CollectDates(benchmark::State& state) {
  dsa::rdfData feed;
  dsa::unmarshalRdf(syntheticFeed(30000), feed);
  for (auto _ : state) benchmark::DoNotOptimize(dsa::collectDates(feed));
}
BENCHMARK(BM_CollectDates)->Unit(benchmark::kMillisecond);

// The check's selection under the settings: 0 days, 1 days of some packages, 2 advisories,
// 3 advisories of some packages.
void BM_CheckSelection(benchmark::State& state) {
  dsa::rdfData feed;
  dsa::unmarshalRdf(syntheticFeed(30000), feed);
  auto mode = state.range(0) >= 2 ? dsa::sourceOptions::Versions::kAdvisory
                                  : dsa::sourceOptions::Versions::kDay;
  std::vector<std::string> packages;
  if (state.range(0) % 2 == 1) packages = {"openssl", "linux*", "pack?ge"};
  for (auto _ : state) {
    dsa::checkSelection selection(mode, dsa::packageFilter(packages));
    for (const dsa::item& it : feed.Items) selection.Add(it);
    selection.Finish();
    benchmark::DoNotOptimize(selection);
  }
}
BENCHMARK(BM_CheckSelection)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

// The tracker's whole DSA list (858 KB) read for one advisory, the newest, as a get with
// details reads it.
void BM_TrackerList(benchmark::State& state) {
  const std::string list = Fixture("tracker-dsa-list-2023-03-29.txt");
  const std::unordered_set<std::string> wanted = {"DSA-5380-1"};
  for (auto _ : state) {
    platform::StringReader in(list);
    auto got = debian::ReadTrackerList(in, wanted);
    if (!got || got->size() != 1) state.SkipWithError("the entry was not read");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}
BENCHMARK(BM_TrackerList)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
