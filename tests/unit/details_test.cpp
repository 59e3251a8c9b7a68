// The get's details: each advisory's entry in the security tracker's list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "feeds.hpp"
#include "files.hpp"
#include "resource/dsa/dsa.hpp"
#include "scratch_dir.hpp"
#include "test_util.hpp"

namespace dsa {
namespace {

namespace fs = std::filesystem;
using platform::Result;
using platform::StringReader;
using platform::StringWriter;

// The link ends in the first word of the title, so DSA-5681-1 for the linux update and just
// "Debian" for the notice without an id. A title without a space would be used whole.
item advisory(const std::string& title, std::string_view date) {
  return Advisory(title, date, "https://lists.example/" + title.substr(0, title.find(' ')), "d");
}

// Built to hold the awkward cases together: a title without an advisory id, an id without a
// revision (DSA-3804), and the same advisory twice on one day. DSA-5678-1 is in the feed but not
// in kList, so details for 2024-05-03 fail in the day mode unless a test adds that entry.
rdfData sampleFeed() {
  rdfData feed;
  feed.Items = {
      advisory("DSA-5681-1 linux - security update", "2024-05-06"),
      advisory("Debian Security notice", "2024-05-06"),
      advisory("DSA-3804 openssl - security update", "2024-05-06"),
      advisory("DSA-5681-1 linux - security update", "2024-05-06"),  // once in the list
      advisory("DSA-5679-1 less - security update", "2024-05-03"),
      advisory("DSA-5678-1 glibc - security update", "2024-05-03"),
  };
  return feed;
}

// Each entry starts with a head line of date, id and title; the lines indented by a tab belong to
// it. DSA-5679-1 has no line in braces and DSA-3804 an empty one, and both must come out as an
// empty array of CVEs, not as null. The NOTE line must not show up in the details. The entries are
// in another order than the feed, so a match has to go by id.
const char* kList =
    "[06 May 2024] DSA-5681-1 linux - security update\n"
    "\t{CVE-2024-1 CVE-2024-2}\n"
    "\t[bookworm] - linux 6.1.90-1\n"
    "\t[bullseye] - linux <not-affected> (Vulnerable code not present)\n"
    "\t[buster] - linux <end-of-life>\n"
    "\tNOTE: a note\n"
    "[03 May 2024] DSA-5679-1 less - security update\n"
    "\t[bookworm] - less 590-2.1~deb12u2\n"
    "[06 May 2024] DSA-3804 openssl - security update\n"
    "\t{}\n";

// Runs whole gets against a feed and a tracker list held in memory, and records what was asked of
// the tracker. Tests change feed_ before calling get and read the recording afterwards. The same
// list text is served for each address, so what tells the lists apart is lists_, not the entries
// that come back.
class DetailsTest : public ScratchDirTest {
 protected:
  // A get of request, the list read from text; returns stdout and advisories.json.
  std::string get(const std::string& request, const std::string& text = kList) {
    StringReader in(request);
    StringWriter out;
    // The count and the map start afresh with each get, so they describe the last call alone. The
    // other recorded fields keep their old values when a get asks for no list.
    asked_ = 0;
    lists_.clear();
    auto ok = NewResource(in, out).inItems(
        dir_, FeedFrom([&](const std::string&) { return Result<rdfData>(feed_); }),
        [&](const std::string& address, const trackerWants& wants) {
          // Called once for each list that the get reads, in place of a download; the text still
          // goes through the real readTrackerResponse.
          ++asked_;
          address_ = address;
          wanted_.clear();
          // Without keys the set stays empty, which is how a request for a list alone is recorded.
          // Being a set, it hides the order of the keys and any repeats among them.
          if (wants.keys) wanted_ = std::set<std::string>(wants.keys->begin(), wants.keys->end());
          lists_[address] = wanted_;
          day_ = wants.day;
          StringReader list(text);
          return readTrackerResponse(list, wants);
        });
    EXPECT_TRUE(ok.has_value()) << ok.error().message();
    // A get that writes no advisories.json adds nothing here, so the result is then the stdout
    // text alone.
    std::string file = fs::exists(dir_ / "advisories.json") ? Slurp(dir_ / "advisories.json") : "";
    return out.data() + file;
  }

  rdfData feed_ = sampleFeed();
  int asked_ = 0;
  std::string address_;
  std::set<std::string> wanted_;
  std::map<std::string, std::set<std::string>> lists_;  // each list asked for, its keys
  std::string day_;                                     // the day last asked for
};

// Entries of days that have left the feed, after those of kList.
const std::string kOlder = std::string(kList) +
                           "[29 Mar 2023] DSA-5380-1 xorg-server - security update\n"
                           "\t{CVE-2023-1393}\n"
                           "\t[bullseye] - xorg-server 2:1.20.11-1+deb11u6\n"
                           "[28 Mar 2023] DSA-5379-1 dino-im - security update\n"
                           "\t{CVE-2023-28686}\n"
                           "[29 Mar 2023] DSA-5378-1 xen - security update\n"
                           "\t[bullseye] - xen 4.14.5+94-ge49571868d-1\n";

// The lines that a get's log holds, without their dates.
std::string undated(const std::string& log) {
  // Each line of the log must end with a line feed, which the loop needs to find its next start.
  std::string out;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    // The stamp and the space after it take 20 characters. The length end - at - 19 reaches from
    // there up to and including the line feed: for a line from 0 with its line feed at 25, it is 6
    // characters, 20 to 25.
    out += log.substr(at + 20, end - at - 19);
    at = end + 1;
  }
  return out;
}

// Compares the complete output, since the order of metadata and of JSON fields is part of the
// contract. Metadata runs in feed order, each advisory followed by its CVEs and one "fixed" entry
// for each release. Without an id the four detail fields are null; with an id but no data they are
// empty arrays, and no metadata entry is made for them.
TEST_F(DetailsTest, TheDayMode) {
  EXPECT_EQ(
      get(R"({"version":{"date":"2024-05-06"},"params":{"details":true}})"),
      R"({"version":{"date":"2024-05-06"},"metadata":[)"
      R"({"name":"advisory","value":"DSA-5681-1 linux - security update"},)"
      R"({"name":"cves","value":"CVE-2024-1 CVE-2024-2"},)"
      R"({"name":"fixed","value":"bookworm: linux 6.1.90-1"},)"
      R"({"name":"fixed","value":"bullseye: linux not-affected"},)"
      R"({"name":"fixed","value":"buster: linux end-of-life"},)"
      R"({"name":"advisory","value":"Debian Security notice"},)"
      R"({"name":"advisory","value":"DSA-3804 openssl - security update"},)"
      R"({"name":"advisory","value":"DSA-5681-1 linux - security update"},)"
      R"({"name":"cves","value":"CVE-2024-1 CVE-2024-2"},)"
      R"({"name":"fixed","value":"bookworm: linux 6.1.90-1"},)"
      R"({"name":"fixed","value":"bullseye: linux not-affected"},)"
      R"({"name":"fixed","value":"buster: linux end-of-life"}]})"
      "\n"
      R"([{"title":"DSA-5681-1 linux - security update","link":"https://lists.example/DSA-5681-1",)"
      R"("description":"d","date":"2024-05-06","advisory":"DSA-5681-1","package":"linux",)"
      R"("cves":["CVE-2024-1","CVE-2024-2"],"fixed":[)"
      R"({"release":"bookworm","package":"linux","version":"6.1.90-1"},)"
      R"({"release":"bullseye","package":"linux","status":"not-affected",)"
      R"("note":"Vulnerable code not present"},)"
      R"({"release":"buster","package":"linux","status":"end-of-life"}]},)"
      R"({"title":"Debian Security notice","link":"https://lists.example/Debian",)"
      R"("description":"d","date":"2024-05-06","advisory":null,"package":null,)"
      R"("cves":null,"fixed":null},)"
      R"({"title":"DSA-3804 openssl - security update","link":"https://lists.example/DSA-3804",)"
      R"("description":"d","date":"2024-05-06","advisory":"DSA-3804","package":"openssl",)"
      R"("cves":[],"fixed":[]},)"
      R"({"title":"DSA-5681-1 linux - security update","link":"https://lists.example/DSA-5681-1",)"
      R"("description":"d","date":"2024-05-06","advisory":"DSA-5681-1","package":"linux",)"
      R"("cves":["CVE-2024-1","CVE-2024-2"],"fixed":[)"
      R"({"release":"bookworm","package":"linux","version":"6.1.90-1"},)"
      R"({"release":"bullseye","package":"linux","status":"not-affected",)"
      R"("note":"Vulnerable code not present"},)"
      R"({"release":"buster","package":"linux","status":"end-of-life"}]}])"
      "\n");
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(address_, kDsaTrackerUrl);
  // The id DSA-3804 is looked up as DSA-3804-1, though advisories.json keeps it as the title has
  // it. The notice without an id adds no key, and the repeated linux advisory has both its copies
  // filled from one entry.
  EXPECT_EQ(wanted_, (std::set<std::string>{"DSA-5681-1", "DSA-3804-1"}));
}

// With a single advisory asked for, the metadata also names its package and link, which the day
// mode leaves out. Only the advisory of the version is looked up, so the absence of DSA-5678-1
// from kList does no harm here.
TEST_F(DetailsTest, TheAdvisoryModeAndTheAddresses) {
  EXPECT_EQ(get(R"({"source":{"versions":"advisory","feed":"dla"},)"
                R"("version":{"date":"2024-05-03","advisory":"DSA-5679-1"},)"
                R"("params":{"details":true}})"),
            R"({"version":{"date":"2024-05-03","advisory":"DSA-5679-1"},"metadata":[)"
            R"({"name":"advisory","value":"DSA-5679-1 less - security update"},)"
            R"({"name":"package","value":"less"},)"
            R"({"name":"link","value":"https://lists.example/DSA-5679-1"},)"
            R"({"name":"fixed","value":"bookworm: less 590-2.1~deb12u2"}]})"
            "\n"
            R"([{"title":"DSA-5679-1 less - security update",)"
            R"("link":"https://lists.example/DSA-5679-1","description":"d","date":"2024-05-03",)"
            R"("advisory":"DSA-5679-1","package":"less","cves":[],"fixed":[)"
            R"({"release":"bookworm","package":"less","version":"590-2.1~deb12u2"}]}])"
            "\n");
  // Without tracker_url, each id is looked up in the list of its prefix, whatever the feed.
  EXPECT_EQ(lists_,
            (std::map<std::string, std::set<std::string>>{{kDsaTrackerUrl, {"DSA-5679-1"}}}));
  get(R"({"source":{"feed":"dla","tracker_url":"https://m.example/list"},)"
      R"("version":{"date":"2024-05-03"},"params":{"details":true}})",
      std::string(kList) + "[01 May 2024] DSA-5678-1 glibc\n");
  // The day 2024-05-03 has two advisories, and the day mode needs both, so this call adds the
  // entry for DSA-5678-1 to the list. The given tracker_url replaces the default address.
  EXPECT_EQ(lists_, (std::map<std::string, std::set<std::string>>{
                        {"https://m.example/list", {"DSA-5679-1", "DSA-5678-1"}}}));
}

// A version of both prefixes (a mirror of the LTS feed named by url alone holds DLA ids; a
// feed may hold both): each list is asked once for its own ids; tracker_url is asked for all.
TEST_F(DetailsTest, EachIdFromTheListOfItsPrefix) {
  feed_.Items = {advisory("DLA-3380-1 firmware-nonfree - security update", "2023-04-01"),
                 advisory("DSA-5380-1 xorg-server - security update", "2023-04-01"),
                 advisory("DLA-3379-1 intel-microcode - security update", "2023-04-01")};
  // Holds the entries of both prefixes in one text, because the fixture answers each address
  // alike; the keys then pick out the entries that each request is about.
  const std::string list =
      "[01 Apr 2023] DLA-3380-1 firmware-nonfree\n\t{CVE-1}\n"
      "[01 Apr 2023] DLA-3379-1 intel-microcode\n\t{CVE-2}\n"
      "[29 Mar 2023] DSA-5380-1 xorg-server\n\t{CVE-3}\n";
  std::string got = get(R"({"source":{"url":"https://m.example/lts/dla-long"},)"
                        R"("version":{"date":"2023-04-01"},"params":{"details":true}})",
                        list);
  // Three ids but two requests: the two DLA ids, which are not neighbours in the feed, share one.
  EXPECT_EQ(asked_, 2);
  EXPECT_EQ(lists_,
            (std::map<std::string, std::set<std::string>>{
                {kDlaTrackerUrl, {"DLA-3380-1", "DLA-3379-1"}}, {kDsaTrackerUrl, {"DSA-5380-1"}}}));
  EXPECT_NE(got.find(R"("advisory":"DLA-3379-1","package":"intel-microcode","cves":["CVE-2"])"),
            std::string::npos)
      << got;
  get(R"({"source":{"feed":"dla","tracker_url":"https://m.example/list"},)"
      R"("version":{"date":"2023-04-01"},"params":{"details":true}})",
      list);
  // With tracker_url set the prefixes no longer split the work: one request carries all three
  // keys.
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(lists_["https://m.example/list"].size(), 3u);
  // An id missing from its list names that list.
  feed_.Items.push_back(advisory("DLA-3378-1 x - security update", "2023-04-01"));
  // The get runs in a child process, so the counters of this fixture stay as the call before left
  // them.
  EXPECT_EXIT(get(R"({"version":{"date":"2023-04-01"},"params":{"details":true}})", list),
              testing::ExitedWithCode(1),
              FatalLine("could not get tracker details: DLA-3378-1 is not in the tracker's list "
                        "yet (https://salsa.debian.org/security-tracker-team/security-tracker/-/"
                        "raw/master/data/DLA/list)"));
}

// A version that has left the feed (which holds about thirty advisories) is taken from
// the tracker's list, which holds them all with their days, and said to be so.
TEST_F(DetailsTest, AVersionThatLeftTheFeedFromTheList) {
  const std::string url = kDsaTrackerUrl;
  // Opened before the get, so that the notice about the missing version is caught; each capture
  // must be read before the next one starts.
  testing::internal::CaptureStderr();
  EXPECT_EQ(get(R"({"source":{"versions":"advisory"},)"
                R"("version":{"date":"2023-03-29","advisory":"DSA-5380-1"},)"
                R"("params":{"details":true}})",
                kOlder),
            R"({"version":{"date":"2023-03-29","advisory":"DSA-5380-1"},"metadata":[)"
            R"({"name":"advisory","value":"DSA-5380-1 xorg-server - security update"},)"
            R"({"name":"package","value":"xorg-server"},)"
            R"({"name":"cves","value":"CVE-2023-1393"},)"
            R"({"name":"fixed","value":"bullseye: xorg-server 2:1.20.11-1+deb11u6"}]})"
            "\n"
            R"([{"title":"DSA-5380-1 xorg-server - security update","link":null,)"
            R"("description":null,"date":"2023-03-29","advisory":"DSA-5380-1",)"
            R"("package":"xorg-server","cves":["CVE-2023-1393"],"fixed":[)"
            R"({"release":"bullseye","package":"xorg-server","version":"2:1.20.11-1+deb11u6"}]}])"
            "\n");
  EXPECT_EQ(undated(testing::internal::GetCapturedStderr()),
            "DSA-5380-1 of 2023-03-29 is no longer in the feed: taken from the tracker's list (" +
                url + ")\n");
  // In the advisory mode the list is asked for that one id, not for a whole day.
  EXPECT_EQ(wanted_, std::set<std::string>{"DSA-5380-1"});

  // A day: the advisories whose heads are of that day, in the list's order, under the
  // filter as in the feed.
  testing::internal::CaptureStderr();
  std::string got = get(R"({"version":{"date":"2023-03-29"},"params":{"details":true}})", kOlder);
  EXPECT_EQ(undated(testing::internal::GetCapturedStderr()),
            "2023-03-29 is no longer in the feed: its 2 advisories taken from the tracker's "
            "list (" +
                url + ")\n");
  // The day is passed on in the form of the version, while the heads in the list are written like
  // "29 Mar 2023".
  EXPECT_EQ(day_, "2023-03-29");
  // The first line feed followed by a bracket is the seam between the stdout object and the array
  // of advisories.json, as JSON strings hold line feeds only in escaped form. The parser skips the
  // leading line feed.
  auto json = platform::Json::parse(got.substr(got.find("\n[")));
  // DSA-5379-1 stands between the two in the list but is of 28 March, so a head must match by its
  // day and not by its place.
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["advisory"], "DSA-5380-1");
  EXPECT_EQ(json[0]["cves"], platform::Json::array({"CVE-2023-1393"}));
  // The list has neither links nor descriptions, so these are null, while the missing line of CVEs
  // still gives an empty array.
  EXPECT_EQ(json[1], platform::Json::parse(R"({"title":"DSA-5378-1 xen - security update",)"
                                           R"("link":null,"description":null,)"
                                           R"("date":"2023-03-29","advisory":"DSA-5378-1",)"
                                           R"("package":"xen","cves":[],"fixed":[)"
                                           R"({"release":"bullseye","package":"xen",)"
                                           R"("version":"4.14.5+94-ge49571868d-1"}]})"));
  testing::internal::CaptureStderr();
  got = get(R"({"source":{"packages":["xen"]},"version":{"date":"2023-03-29"},)"
            R"("params":{"details":true}})",
            kOlder);
  testing::internal::GetCapturedStderr();
  json = platform::Json::parse(got.substr(got.find("\n[")));
  // The package filter leaves one of the day's two advisories, just as it would for advisories
  // from the feed.
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["package"], "xen");
}

// Each tracker list that a get reads is written whole to lists/, under the prefix of its
// ids (with tracker_url, the feed's), and fetched once with the details.
TEST_F(DetailsTest, TheListsWhole) {
  const std::string day = R"("version":{"date":"2024-05-06"})";
  std::string got = get("{" + day + R"(,"params":{"lists":true}})");
  EXPECT_EQ(got.find("cves"), std::string::npos) << got;  // no details asked
  // The list is fetched although no id is wanted from it, hence the empty set of keys.
  EXPECT_EQ(lists_, (std::map<std::string, std::set<std::string>>{{kDsaTrackerUrl, {}}}));
  // The file must match the response byte for byte, with the NOTE line and the entries that this
  // version does not need.
  EXPECT_EQ(Slurp(dir_ / "lists" / "DSA"), kList);
  EXPECT_FALSE(fs::exists(dir_ / "lists" / "DLA"));

  got = get("{" + day + R"(,"params":{"lists":true,"details":true}})");
  // One request serves both params: the text that is saved is also the one the details are taken
  // from.
  EXPECT_EQ(asked_, 1);
  EXPECT_NE(got.find(R"("cves":["CVE-2024-1","CVE-2024-2"])"), std::string::npos) << got;
  EXPECT_EQ(Slurp(dir_ / "lists" / "DSA"), kList);

  get(R"({"source":{"feed":"dla","tracker_url":"https://m.example/l"},)" + day +
      R"(,"params":{"lists":true}})");
  // An address given by tracker_url has no prefix of its own, so the setting feed decides that the
  // file is called DLA.
  EXPECT_EQ(lists_, (std::map<std::string, std::set<std::string>>{{"https://m.example/l", {}}}));
  EXPECT_EQ(Slurp(dir_ / "lists" / "DLA"), kList);
  EXPECT_FALSE(fs::exists(dir_ / "lists" / "DSA"));  // another version's

  // The DLA ids of a mirror's feed: their list too.
  feed_.Items = {advisory("DLA-3380-1 firmware-nonfree - security update", "2024-05-06")};
  const std::string dla = "[06 May 2024] DLA-3380-1 firmware-nonfree\n\t{CVE-1}\n";
  get("{" + day + R"(,"params":{"lists":true,"details":true}})", dla);
  // The source names no feed, so the DSA list is fetched as its own, and the DLA list because the
  // id in the feed needs it. Both files hold the same text here, as the fixture gives one answer
  // to both addresses.
  EXPECT_EQ(asked_, 2);
  EXPECT_EQ(Slurp(dir_ / "lists" / "DSA"), dla);
  EXPECT_EQ(Slurp(dir_ / "lists" / "DLA"), dla);

  // A get without them leaves none of another version.
  get("{" + day + "}");
  EXPECT_EQ(asked_, 0);
  // The files of the get before are gone, but the directory itself stays.
  EXPECT_TRUE(fs::is_empty(dir_ / "lists"));
  get("{" + day + R"(,"params":{"lists":true,"skip_download":true}})");
  // skip_download wins over lists, as it does over details in the next test.
  EXPECT_EQ(asked_, 0);
}

// An absent, false or null details all mean no. The search for "cves" covers stdout and
// advisories.json together, as get returns both.
TEST_F(DetailsTest, NotAskedForNotFetched) {
  for (std::string params : {R"({})", R"({"details":false})", R"({"details":null})",
                             R"({"details":true,"skip_download":true})"}) {
    SCOPED_TRACE(params);
    std::string got = get(R"({"version":{"date":"2024-05-03"},"params":)" + params + "}");
    EXPECT_EQ(asked_, 0);
    EXPECT_EQ(got.find("cves"), std::string::npos) << got;
  }
  // Nor for a day without an advisory id: there is nothing to look up.
  feed_.Items = {advisory("Debian Security notice", "2024-05-06")};
  get(R"({"version":{"date":"2024-05-06"},"params":{"details":true}})");
  // Here details is true, but without a key there is no request at all.
  EXPECT_EQ(asked_, 0);
}

TEST_F(DetailsTest, MetadataStaysWithinItsCap) {
  // One advisory of two entries, then 40 of three each: 32 whole, two entries of the 33rd,
  // and a count of the 7 left.
  std::string list;
  // The cap is reached in the middle of an advisory: 2 entries for DSA-41-1 and 3 for each of the
  // 40 others would make 122, against 100 plus a closing one.
  rdfData feed;
  for (int i = 1; i <= 40; ++i) {
    std::string id = "DSA-" + std::to_string(i) + "-1";
    feed.Items.push_back(advisory(id + " p - security update", "2024-05-06"));
    list += "[06 May 2024] " + id + " p\n\t{CVE-" + std::to_string(i) + "}\n\t[sid] - p 1\n";
  }
  std::string cves;
  // Three more CVEs than the 20 that one metadata value names, so the rest must be counted in
  // words.
  for (int i = 1; i <= 23; ++i) cves += " CVE-2024-" + std::to_string(i);
  list += "[06 May 2024] DSA-41-1 p\n\t{" + cves + "}\n";
  // First in the feed but last in the list, so that its place in the metadata shows that the
  // feed's order counts.
  feed.Items.insert(feed.Items.begin(), advisory("DSA-41-1 p - security update", "2024-05-06"));

  // Does the work of the fixture's get without its recording, and gives back only the metadata
  // from stdout.
  auto metadataOf = [&](const std::string& request) {
    StringReader in(request);
    StringWriter out;
    auto ok = NewResource(in, out).inItems(
        dir_, FeedFrom([&](const std::string&) { return Result<rdfData>(feed); }),
        [&](const std::string&, const trackerWants& wants) {
          StringReader l(list);
          return readTrackerResponse(l, wants);
        });
    EXPECT_TRUE(ok.has_value()) << ok.error().message();
    // A failed get gives an empty value, so the size check that follows stops the test with a
    // clear result.
    return ok ? platform::Json::parse(out.data())["metadata"] : platform::Json();
  };
  auto metadata = metadataOf(R"({"version":{"date":"2024-05-06"},"params":{"details":true}})");
  // After 2 entries and 32 advisories of 3, 98 places are taken; the title and CVEs of DSA-33-1
  // fill indexes 98 and 99, and DSA-34-1 to DSA-40-1 are the 7 left over. Index 100 is the note
  // about them.
  ASSERT_EQ(metadata.size(), 101u);
  EXPECT_EQ(metadata[1], (platform::Json{{"name", "cves"},
                                         {"value",
                                          "CVE-2024-1 CVE-2024-2 CVE-2024-3 CVE-2024-4 "
                                          "CVE-2024-5 CVE-2024-6 CVE-2024-7 CVE-2024-8 "
                                          "CVE-2024-9 CVE-2024-10 CVE-2024-11 CVE-2024-12 "
                                          "CVE-2024-13 CVE-2024-14 CVE-2024-15 CVE-2024-16 "
                                          "CVE-2024-17 CVE-2024-18 CVE-2024-19 CVE-2024-20 "
                                          "and 3 more"}}));
  EXPECT_EQ(metadata[97], (platform::Json{{"name", "fixed"}, {"value", "sid: p 1"}}));
  EXPECT_EQ(metadata[98],
            (platform::Json{{"name", "advisory"}, {"value", "DSA-33-1 p - security update"}}));
  EXPECT_EQ(metadata[99], (platform::Json{{"name", "cves"}, {"value", "CVE-33"}}));
  // DSA-33-1's fixed line had no place either.
  EXPECT_EQ(metadata[100], (platform::Json{{"name", "more"},
                                           {"value",
                                            "7 more advisories and more details in "
                                            "advisories.json"}}));
  // The cap is for the metadata alone: the file still holds all 41 advisories.
  EXPECT_EQ(platform::Json::parse(Slurp(dir_ / "advisories.json")).size(), 41u);

  // One advisory whose details alone are past the cap (its title, link and 98 fixed lines
  // fit): the last entry says they were cut.
  feed.Items = {advisory("DSA-50-1 p - security update", "2024-05-06")};
  list = "[06 May 2024] DSA-50-1 p\n";
  // Each release makes one "fixed" entry, so 120 of them pass the cap with a single advisory.
  for (int i = 1; i <= 120; ++i) list += "\t[rel" + std::to_string(i) + "] - p 1\n";
  metadata = metadataOf(R"({"version":{"date":"2024-05-06","advisory":"DSA-50-1"},)"
                        R"("source":{"versions":"advisory"},"params":{"details":true}})");
  ASSERT_EQ(metadata.size(), 101u);
  // Two entries come before the fixed ones, so rel1 is at index 2 and rel98 at index 99, the last
  // place before the note.
  EXPECT_EQ(metadata[99], (platform::Json{{"name", "fixed"}, {"value", "rel98: p 1"}}));
  // No advisory is left out here, so the note gives no count and speaks of details only.
  EXPECT_EQ(metadata[100],
            (platform::Json{{"name", "more"}, {"value", "more details in advisories.json"}}));
}

// A get whose details cannot be had fails with one line and writes nothing new.
TEST_F(DetailsTest, FailuresWriteNothing) {
  // Each case is a request, the list it is answered with and the one line it must die with. The
  // lists cut short are built by taking the characters of a list before "590-2.1", which ends the
  // text in the middle of a line. Columns in messages count bytes from 1, the tab included: in the
  // entry with the bad byte, the version ends at 34, a space and a bracket follow, and the byte is
  // at 37. User data in an address is masked before it is printed.
  struct {
    std::string request, list, message;
  } cases[] = {
      {R"({"version":{"date":"2024-05-03"},"params":{"details":true}})", kList,
       "could not get tracker details: DSA-5678-1 is not in the tracker's list yet "
       "(https://salsa.debian.org/security-tracker-team/security-tracker/-/raw/master/data/DSA/"
       "list)"},
      {R"({"source":{"tracker_url":"https://u:pw@m.example/l"},"version":{"date":"2024-05-03"},)"
       R"("params":{"details":true}})",
       kList,
       "could not get tracker details: DSA-5678-1 is not in the tracker's list yet "
       "(https://xxxxx@m.example/l)"},
      {R"({"version":{"date":"2024-05-03"},"params":{"details":true}})",
       "<html><body>Sign in</body></html>\n",
       "could not get tracker details: could not parse the tracker's list: not a tracker list: "
       "no line starts an advisory's entry"},
      {R"({"version":{"date":"2024-05-03"},"params":{"details":true}})",
       std::string(kList, std::string_view(kList).find("590-2.1")),
       "could not get tracker details: could not read the tracker's list from response: the list "
       "was cut short: its last line has no line feed"},
      {R"({"version":{"date":"2024-05-03"},"params":{"details":true}})",
       "[03 May 2024] DSA-5679-1 less\n\t[bookworm] - less 590-2.1~deb12u2 (\xFF)\n",
       "could not get tracker details: could not parse the tracker's list: line 2 of the list "
       "(the entry of DSA-5679-1) is not UTF-8: invalid byte \\xff at column 37"},
      {R"({"version":{"date":"2024-05-03"},"params":{"details":"yes"}})", kList,
       "could not parse input from Concourse: could not decode Concourse input: cannot decode a "
       "string as \"params.details\": want a boolean or null"},
      // A version that has left the feed, and that the list lacks.
      {R"({"source":{"versions":"advisory"},"params":{"details":true},)"
       R"("version":{"date":"2023-03-29","advisory":"DSA-5380-1"}})",
       kList,
       "could not get tracker details: DSA-5380-1 of 2023-03-29 is neither in the feed nor in "
       "the tracker's list "
       "(https://salsa.debian.org/security-tracker-team/security-tracker/-/raw/master/data/DSA/"
       "list)"},
      {R"({"version":{"date":"2023-03-29"},"params":{"details":true}})", kList,
       "could not get tracker details: 2023-03-29 is no longer in the feed, and the tracker's "
       "list holds no advisory of that day "
       "(https://salsa.debian.org/security-tracker-team/security-tracker/-/raw/master/data/DSA/"
       "list)"},
      {R"({"source":{"packages":["zz"]},"version":{"date":"2023-03-29"},)"
       R"("params":{"details":true}})",
       kOlder,
       "could not get tracker details: 2023-03-29 is no longer in the feed, and the tracker's "
       "list holds no advisory of that day that counts "
       "(https://salsa.debian.org/security-tracker-team/security-tracker/-/raw/master/data/DSA/"
       "list)"},
      // The lists whole: a list cut short is written nowhere, the directory made for it
      // removed again.
      {R"({"version":{"date":"2024-05-03"},"params":{"lists":true}})",
       std::string(kList, std::string_view(kList).find("590-2.1")),
       "could not get the tracker's list: could not read the tracker's list from response: the "
       "list was cut short: its last line has no line feed"},
      {R"({"version":{"date":"2024-05-06"},"params":{"lists":true,"details":true}})",
       "<html><body>Sign in</body></html>\n",
       "could not get tracker details: could not parse the tracker's list: not a tracker list: "
       "no line starts an advisory's entry"},
      {R"({"version":{"date":"2024-05-03"},"params":{"lists":"yes"}})", kList,
       "could not parse input from Concourse: could not decode Concourse input: cannot decode a "
       "string as \"params.lists\": want a boolean or null"},
      {R"({"source":{"tracker_url":"http://m.example/l"},"version":{"date":"2024-05-03"},)"
       R"("params":{"details":true}})",
       kList, R"(invalid source: tracker_url: want an https URL, got "http://m.example/l")"},
  };
  fs::create_directories(dir_);
  // Stands for the result of an earlier get, so the cases can show that a failure neither replaces
  // nor removes it.
  std::ofstream(dir_ / "date") << "2024-05-01\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // The get runs in a child process, but on the same directory, so whatever it wrote before it
    // ended would be seen by the checks below.
    EXPECT_EXIT(
        {
          StringReader in(c.request);
          StringWriter out;
          NewResource(in, out).inItems(
              dir_, FeedFrom([](const std::string&) { return Result<rdfData>(sampleFeed()); }),
              [&](const std::string&, const trackerWants& wants) {
                StringReader list(c.list);
                return readTrackerResponse(list, wants);
              });
        },
        testing::ExitedWithCode(1), FatalLine(c.message));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Compares the whole directory, so a half-written file or an empty lists directory would fail
    // here too. With one name expected, the order of the iteration does not matter.
    EXPECT_EQ(names, std::vector<std::string>{"date"});
    EXPECT_EQ(Slurp(dir_ / "date"), "2024-05-01\n");
  }
}

// The column want holds either the address or the error, and an empty text means that none was
// set. A null counts as not set, and the name of the setting is matched without regard to case.
TEST(DetailsSourceTest, TrackerAddresses) {
  struct {
    std::string source, want;
  } cases[] = {
      // Without tracker_url, none: each advisory's default list.
      {"{}", ""},
      {R"({"feed":"dla"})", ""},
      {R"({"url":"https://m.example/dsa"})", ""},
      {R"({"Tracker_URL":"https://m.example/list?x=1","feed":"dla"})",
       "https://m.example/list?x=1"},
      {R"({"tracker_url":null,"feed":"dla"})", ""},
      {R"({"tracker_url":5})", "invalid source: tracker_url: want an https URL, got a number"},
      {R"({"tracker_url":"https:///list"})",
       R"(invalid source: tracker_url: no host in "https:///list")"},
      {R"({"tracker_url":"ftp://u:pw@m.example/l"})",
       R"(invalid source: tracker_url: want an https URL, got "ftp://xxxxx@m.example/l")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    StringReader in(R"({"source":)" + c.source + "}");
    StringWriter out;
    // Decoding the request does not judge the source: even a tracker_url that is a number gets
    // through here, and is refused by readSourceOptions below.
    auto input = NewResource(in, out).readGetInput();
    ASSERT_TRUE(input.has_value()) << input.error().message();
    auto options = readSourceOptions(input->Source);
    EXPECT_EQ(options ? options->tracker : options.error().message(), c.want);
  }
}

}  // namespace
}  // namespace dsa
