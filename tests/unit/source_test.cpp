#include <gtest/gtest.h>

#include <filesystem>

#include "feeds.hpp"
#include "files.hpp"
#include "resource/dsa/dsa.hpp"
#include "resource/dsa/selection.hpp"
#include "scratch_dir.hpp"
#include "test_util.hpp"

namespace dsa {
namespace {

namespace fs = std::filesystem;
using platform::Result;
using platform::StringReader;
using platform::StringWriter;

Result<sourceOptions> optionsOf(const std::string& request) {
  StringReader in(request);
  StringWriter out;
  auto input = NewResource(in, out).readCheckInput();
  EXPECT_TRUE(input.has_value()) << input.error().message();
  if (!input) return platform::Fail("unreadable");
  return readSourceOptions(input->Source);
}

TEST(SourceTest, Settings) {
  using V = sourceOptions::Versions;
  struct {
    std::string source;
    V versions;
    std::vector<std::string> packages;
    std::string address;
  } cases[] = {
      // Without settings.
      {"", V::kDay, {}, kDsaFeedUrl},
      {R"("source":null)", V::kDay, {}, kDsaFeedUrl},
      {R"("source":"advisory")", V::kDay, {}, kDsaFeedUrl},
      {R"("source":["versions","advisory"])", V::kDay, {}, kDsaFeedUrl},
      {R"("source":{})", V::kDay, {}, kDsaFeedUrl},
      {R"("source":{"other":{"versions":"x"},"version":"advisory"})", V::kDay, {}, kDsaFeedUrl},
      {R"("source":{"versions":null,"packages":null,"feed":null,"url":null})",
       V::kDay,
       {},
       kDsaFeedUrl},
      // Each setting.
      {R"("source":{"versions":"day"})", V::kDay, {}, kDsaFeedUrl},
      {R"("source":{"versions":"advisory"})", V::kAdvisory, {}, kDsaFeedUrl},
      {R"("source":{"packages":["openssl","linux*","??","*","0ad","g++-1?","*+"]})",
       V::kDay,
       {"openssl", "linux*", "??", "*", "0ad", "g++-1?", "*+"},
       kDsaFeedUrl},
      {R"("source":{"feed":"dsa"})", V::kDay, {}, kDsaFeedUrl},
      {R"("source":{"feed":"dla"})", V::kDay, {}, "https://www.debian.org/lts/security/dla-long"},
      {R"("source":{"url":"https://mirror.example/dsa-long?x=1"})",
       V::kDay,
       {},
       "https://mirror.example/dsa-long?x=1"},
      {R"("source":{"url":"HTTPS://mirror.example:8443/f"})",
       V::kDay,
       {},
       "HTTPS://mirror.example:8443/f"},
      {R"("source":{"feed":"dla","url":"https://mirror.example/dla"})",
       V::kDay,
       {},
       "https://mirror.example/dla"},
      // Names as for the request's own members; later values replace earlier ones, null
      // leaves them; a later source adds to an earlier one.
      {R"("Source":{"VERSIONS":"advisory","Packages":["aa"]})", V::kAdvisory, {"aa"}, kDsaFeedUrl},
      {R"("source":{"versions":"advisory","versions":"day"})", V::kDay, {}, kDsaFeedUrl},
      {R"("source":{"versions":"advisory","versions":null})", V::kAdvisory, {}, kDsaFeedUrl},
      {R"("source":{"packages":["aa","bb"],"packages":["cc"]})", V::kDay, {"cc"}, kDsaFeedUrl},
      {R"("source":{"versions":"advisory"},"source":{"feed":"dla"},"source":7)",
       V::kAdvisory,
       {},
       "https://www.debian.org/lts/security/dla-long"},
      {R"("source":{"pack\u0061ges":["\u006fpenssl"]})", V::kDay, {"openssl"}, kDsaFeedUrl},
  };
  for (const auto& c : cases) {
    std::string request =
        "{" + c.source + (c.source.empty() ? "" : ",") + R"("version":{"date":"2024-05-06"}})";
    SCOPED_TRACE(request);
    auto got = optionsOf(request);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->versions, c.versions);
    EXPECT_EQ(got->packages, c.packages);
    EXPECT_EQ(got->address, c.address);
  }
}

TEST(SourceTest, BadValuesAreNamed) {
  struct {
    std::string source, message;
  } cases[] = {
      {R"({"versions":"days"})", R"(versions: want "day" or "advisory", got "days")"},
      {R"({"versions":"Advisory"})", R"(versions: want "day" or "advisory", got "Advisory")"},
      {R"({"versions":""})", R"(versions: want "day" or "advisory", got an empty string)"},
      {R"({"versions":1})", R"(versions: want "day" or "advisory", got a number)"},
      {R"({"versions":true})", R"(versions: want "day" or "advisory", got a boolean)"},
      {R"({"versions":["day"]})", R"(versions: want "day" or "advisory", got an array)"},
      {R"({"versions":{"day":1}})", R"(versions: want "day" or "advisory", got an object)"},
      {R"({"packages":"openssl"})",
       R"(packages: want a non-empty list of package names, got "openssl")"},
      {R"({"packages":{}})", "packages: want a non-empty list of package names, got an object"},
      {R"({"packages":[]})", "packages: want a non-empty list of package names, got []"},
      {R"({"packages":["aa",""]})", "packages[1]: want a package name, got an empty string"},
      {R"({"packages":["aa",null]})", "packages[1]: want a package name, got null"},
      {R"({"packages":[["aa"]]})", "packages[0]: want a package name, got an array"},
      {R"({"packages":[[["b"],{"c":"d"}],""]})", "packages[0]: want a package name, got an array"},
      {R"({"packages":["aa","bb",3]})", "packages[2]: want a package name, got a number"},
      // A pattern that no source package name matches filters out everything, in silence.
      {R"({"packages":["OpenSSL"]})",
       R"(packages[0]: "OpenSSL" can never match a source package name)"},
      {R"({"packages":["openssl","open ssl"]})",
       R"(packages[1]: "open ssl" can never match a source package name)"},
      {R"({"packages":["lib/ssl"]})",
       R"(packages[0]: "lib/ssl" can never match a source package name)"},
      {R"({"packages":["libssl3\n"]})",
       R"(packages[0]: "libssl3\n" can never match a source package name)"},
      {R"({"feed":"lts"})", R"(feed: want "dsa" or "dla", got "lts")"},
      {R"({"feed":"DLA"})", R"(feed: want "dsa" or "dla", got "DLA")"},
      {R"({"feed":false})", R"(feed: want "dsa" or "dla", got a boolean)"},
      {R"({"url":5})", "url: want an https URL, got a number"},
      {R"({"url":""})", "url: want an https URL, got an empty string"},
      {R"({"url":"http://mirror.example/dsa-long"})",
       R"(url: want an https URL, got "http://mirror.example/dsa-long")"},
      {R"({"url":"ftp://u:secret@mirror.example/dsa"})",
       R"(url: want an https URL, got "ftp://xxxxx@mirror.example/dsa")"},
      {R"({"url":"file:///etc/passwd"})", R"(url: want an https URL, got "file:///etc/passwd")"},
      {R"({"url":"mirror.example/dsa-long"})", "url: not a valid URL (Bad scheme)"},
      {R"({"url":"https://"})", "url: not a valid URL (No host part in the URL)"},
      {R"({"url":"https:///dsa-long"})", R"(url: no host in "https:///dsa-long")"},
      {R"({"url":"https://u:secret@a b/"})", "url: not a valid URL (Bad hostname)"},
      {R"({"url":"https://mirror.example/a\nb"})", "url: not a valid URL (Bad path)"},
      {R"({"url":"https://mirror.example/\u0000x"})", "url: not a valid URL (NUL byte in the URL)"},
      // The members are judged in a fixed order.
      {R"({"url":1,"versions":2})", R"(versions: want "day" or "advisory", got a number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto got = optionsOf(R"({"source":)" + c.source + "}");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "invalid source: " + c.message);
  }
}

// ca_certs: a list of PEM texts, each one or more certificates, within its bounds; a text
// is never shown in a refusal.
TEST(SourceTest, CaCerts) {
  const std::string root = Fixture("trust/root.pem"), inter = Fixture("trust/inter.pem");
  const std::string key = Fixture("trust/key.pem");
  auto list = [](std::vector<std::string> texts) {
    std::string out = "[";
    for (const std::string& t : texts) {
      if (out.size() > 1) out += ",";
      out += platform::Json(t).dump();
    }
    return out + "]";
  };
  const std::string not_pem = "not one or more PEM certificates: ";
  std::vector<std::string> many(101, root), large(2, std::string(600 << 10, 'x'));
  struct {
    std::string ca_certs, want;  // want: the number of certificates, or the error
  } cases[] = {
      {"null", "0"},
      {"[]", "0"},
      {list({root}), "1"},
      {list({root + inter, root}), "3"},
      {list(std::vector<std::string>(100, root)), "100"},
      {list({"garbage"}), "ca_certs[0]: " + not_pem + R"(no "-----BEGIN CERTIFICATE-----" line)"},
      {list({root, key}),
       "ca_certs[1]: " + not_pem + R"(block 1 is "PRIVATE KEY", not a certificate)"},
      {list({""}), "ca_certs[0]: want a PEM text, got an empty string"},
      {"[" + platform::Json(root).dump() + ",7]", "ca_certs[1]: want a PEM text, got a number"},
      {"[[" + platform::Json(root).dump() + "]]", "ca_certs[0]: want a PEM text, got an array"},
      {platform::Json(root).dump(), "ca_certs: want a list of PEM texts, got a string"},
      {R"({"pem":"x"})", "ca_certs: want a list of PEM texts, got an object"},
      {"true", "ca_certs: want a list of PEM texts, got a boolean"},
      {list(many), "ca_certs[100]: more than 100 entries"},
      {list(large), "ca_certs[1]: more than 1 MiB of PEM text in all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ca_certs.substr(0, 80));
    auto got = optionsOf(R"({"source":{"ca_certs":)" + c.ca_certs + "}}");
    if (got) {
      EXPECT_EQ(std::to_string(got->ca_certs.size()), c.want);
    } else {
      EXPECT_EQ(got.error().message(), "invalid source: " + c.want);
    }
  }
}

// A bad setting ends a check or a get before the feed is asked for and before anything is
// written; so does a get of the advisory mode whose version has no advisory.
TEST(SourceDeathTest, BadSettingsEndTheRunBeforeTheFeedIsFetched) {
  struct {
    bool get;
    std::string in, message;
  } cases[] = {
      {false, R"({"source":{"versions":"every"}})",
       R"(invalid source: versions: want "day" or "advisory", got "every")"},
      {true, R"({"source":{"packages":[]},"version":{"date":"2024-05-06"}})",
       "invalid source: packages: want a non-empty list of package names, got []"},
      {false, R"({"source":{"ca_certs":["garbage"]}})",
       "invalid source: ca_certs[0]: not one or more PEM certificates: no "
       "\"-----BEGIN CERTIFICATE-----\" line"},
      {true, R"({"source":{"ca_certs":[""]},"version":{"date":"2024-05-06"}})",
       "invalid source: ca_certs[0]: want a PEM text, got an empty string"},
      {true, R"({"source":{"versions":"advisory"},"version":{"date":"2024-05-06"}})",
       "could not interpret version from Concourse as advisory: the request carries no version "
       "advisory"},
      {true,
       R"({"source":{"versions":"advisory"},"version":{"date":"2024-05-06","advisory":5678}})",
       "could not interpret version from Concourse as advisory: \"version.advisory\" is not a "
       "string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EXIT(
        {
          StringReader in(c.in);
          StringWriter out;
          auto never = [](const std::string&) -> Result<rdfData> { std::abort(); };
          if (c.get) {
            NewResource(in, out).inItems("/nonexistent/never", FeedFrom(never));
          } else {
            NewResource(in, out).checkItems(FeedFrom(never));
          }
        },
        testing::ExitedWithCode(1), FatalLine(c.message));
  }
}

item advisory(const std::string& title, std::string_view date) {
  return Advisory(title, date, "https://lists.example/" + std::to_string(title.size()),
                  "<p>" + title + "</p>");
}

// A feed as published: ids out of date order, several on one day, revisions, an id without
// a revision, an odd title, an item without a date and one repeated.
rdfData sampleFeed() {
  rdfData feed;
  feed.Items = {
      advisory("DSA-5681-1 linux - security update", "2024-05-06"),
      advisory("DSA-5680-1 linux - security update", "2024-05-06"),
      advisory("DSA-998-2 less - regression update", "2024-05-06"),
      advisory("DSA-1000-1 openssl - security update", "2024-05-06"),
      advisory("DSA-5655-2 cockpit - regression update", "2024-04-16"),
      advisory("DSA-5662-1 apache2 - security update", "2024-04-16"),
      advisory("Debian Security notice", "2024-04-15"),
      advisory("DSA-3804 linux - security update", "2024-04-10"),
      advisory("DSA-5655-1 cockpit - security update", "2024-04-04"),
      advisory("DSA-5000-1 openssl - security update", ""),
      advisory("DSA-5655-1 cockpit - security update", "2024-04-04"),
  };
  feed.Items.back().Link = "https://lists.example/again";
  return feed;
}

struct checkRun {
  std::string out, address;
};

checkRun check(const std::string& request) {
  StringReader in(request);
  StringWriter out;
  checkRun run;
  auto ok =
      NewResource(in, out).checkItems(FeedFrom([&](const std::string& address) -> Result<rdfData> {
        run.address = address;
        return sampleFeed();
      }));
  EXPECT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(out.writes(), 1u);
  run.out = out.data();
  return run;
}

TEST(SourceCheckTest, VersionsPackagesAndAddress) {
  const std::string days = R"([{"date":"2024-04-04"},{"date":"2024-04-10"},{"date":"2024-04-15"},)"
                           R"({"date":"2024-04-16"},{"date":"2024-05-06"}])"
                           "\n";
  struct {
    std::string source, want, address;
  } cases[] = {
      {"{}", days, kDsaFeedUrl},
      {R"({"versions":"day","feed":"dsa"})", days, kDsaFeedUrl},
      // Within a day in order of publication, the reverse of feed order; the odd title is
      // a version of its own.
      {R"({"versions":"advisory"})",
       R"([{"date":"2024-04-04","advisory":"DSA-5655-1"},{"date":"2024-04-10","advisory":"DSA-3804"},)"
       R"({"date":"2024-04-15","advisory":"Debian Security notice"},)"
       R"({"date":"2024-04-16","advisory":"DSA-5662-1"},{"date":"2024-04-16","advisory":"DSA-5655-2"},)"
       R"({"date":"2024-05-06","advisory":"DSA-1000-1"},{"date":"2024-05-06","advisory":"DSA-998-2"},)"
       R"({"date":"2024-05-06","advisory":"DSA-5680-1"},{"date":"2024-05-06","advisory":"DSA-5681-1"}])"
       "\n",
       kDsaFeedUrl},
      // The odd title counts under the filter: its day stays.
      {R"({"packages":["cock*"]})",
       R"([{"date":"2024-04-04"},{"date":"2024-04-15"},{"date":"2024-04-16"}])"
       "\n",
       kDsaFeedUrl},
      {R"({"versions":"advisory","packages":["linux","open?sl"]})",
       R"([{"date":"2024-04-10","advisory":"DSA-3804"},)"
       R"({"date":"2024-04-15","advisory":"Debian Security notice"},)"
       R"({"date":"2024-05-06","advisory":"DSA-1000-1"},)"
       R"({"date":"2024-05-06","advisory":"DSA-5680-1"},{"date":"2024-05-06","advisory":"DSA-5681-1"}])"
       "\n",
       kDsaFeedUrl},
      {R"({"versions":"advisory","packages":["nothing-matches"]})",
       R"([{"date":"2024-04-15","advisory":"Debian Security notice"}])"
       "\n",
       kDsaFeedUrl},
      {R"({"packages":["nothing-matches"]})",
       R"([{"date":"2024-04-15"}])"
       "\n",
       kDsaFeedUrl},
      {R"({"feed":"dla"})", days, "https://www.debian.org/lts/security/dla-long"},
      {R"({"url":"https://mirror.example/dsa"})", days, "https://mirror.example/dsa"},
  };
  for (const auto& c : cases) {
    // A version of either mode is accepted in either mode, its advisory an id or a title.
    for (std::string version :
         {R"({"date":"2024-04-16"})", R"({"date":"2024-04-16","advisory":"DSA-5662-1"})",
          R"({"date":"2024-04-15","advisory":"Debian Security notice"})"}) {
      std::string request = R"({"source":)" + c.source + R"(,"version":)" + version + "}";
      SCOPED_TRACE(request);
      checkRun got = check(request);
      EXPECT_EQ(got.out, c.want);
      EXPECT_EQ(got.address, c.address);
    }
  }
}

// The published feed, in the advisory mode: the table beside it was made from the document
// by a separate script.
TEST(SourceCheckTest, TheAdvisoryModeOnThePublishedFeed) {
  rdfData feed;
  ASSERT_TRUE(unmarshalRdf(Fixture("dsa-2024-05-07.xml"), feed).has_value());
  StringReader in(R"({"source":{"versions":"advisory"},"version":{"date":"2024-05-06"}})");
  StringWriter out;
  ASSERT_TRUE(
      NewResource(in, out).checkItems(FeedFrom([&] { return Result<rdfData>(feed); })).has_value());
  EXPECT_EQ(out.data(), Fixture("dsa-2024-05-07.advisories.json"));
}

// The advisory mode's versions of a feed, the items given in feed order (newest first).
TEST(SourceCheckTest, AdvisoryVersionsInOrderOfPublication) {
  struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> feed;  // title, date
    std::vector<std::string> packages, want;                // "date advisory", oldest first
  } cases[] = {
      {"later in the feed is published earlier, whatever the numbers",
       {{"DSA-5655-2 cockpit", "2024-04-16"}, {"DSA-5662-1 apache2", "2024-04-16"}},
       {},
       {"2024-04-16 DSA-5662-1", "2024-04-16 DSA-5655-2"}},
      {"the day decides first, in a feed out of date order",
       {{"DSA-2-1 aa", "2024-05-06"}, {"DSA-3-1 aa", "2024-04-01"}, {"DSA-1-1 aa", "2024-05-06"}},
       {},
       {"2024-04-01 DSA-3-1", "2024-05-06 DSA-1-1", "2024-05-06 DSA-2-1"}},
      {"an advisory listed again keeps the place of its first publication",
       {{"DSA-1-1 aa - again", "2024-05-06"},
        {"DSA-2-1 bb", "2024-05-06"},
        {"DSA-1-1 aa", "2024-05-06"},
        {"DSA-1-1 aa", "2024-05-05"}},
       {},
       {"2024-05-05 DSA-1-1", "2024-05-06 DSA-1-1", "2024-05-06 DSA-2-1"}},
      {"ids decide what is the same advisory",
       {{"DSA-998-1 aa", "2024-05-06"}, {"DSA-0998-1 aa", "2024-05-06"}},
       {},
       {"2024-05-06 DSA-0998-1", "2024-05-06 DSA-998-1"}},
      {"a title without an id is an advisory of its own, once a day",
       {{"Debian \"news\" \xc3\xa9", "2024-05-07"},
        {"", "2024-05-06"},
        {"debian news", "2024-05-06"},
        {"Debian news", "2024-05-06"},
        {"DSA-1-1 aa", "2024-05-06"},
        {"Debian news", "2024-05-06"},
        {"Debian news", ""}},
       {},
       {"2024-05-06 Debian news", "2024-05-06 DSA-1-1", "2024-05-06 debian news", "2024-05-06 ",
        "2024-05-07 Debian \"news\" \xc3\xa9"}},
      {"under a filter, titles without a package count",
       {{"DSA-4-1 Aa", "2024-05-06"},
        {"Debian news", "2024-05-06"},
        {"DSA-2-1 bb", "2024-05-06"},
        {"DSA-1-1 aa", "2024-05-06"}},
       {"aa"},
       {"2024-05-06 DSA-1-1", "2024-05-06 Debian news", "2024-05-06 DSA-4-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    checkSelection selection(sourceOptions::Versions::kAdvisory, packageFilter(c.packages));
    for (const auto& [title, date] : c.feed) selection.Add(advisory(title, date));
    selection.Finish();
    std::vector<std::string> got;
    for (const advisoryVersion& v : selection.advisories()) {
      auto entry = advisoryVersionsJson({v});
      ASSERT_TRUE(entry.has_value());
      auto json = platform::Json::parse(*entry);
      got.push_back(json[0]["date"].get<std::string>() + " " +
                    json[0]["advisory"].get<std::string>());
    }
    EXPECT_EQ(got, c.want);
  }
}

// The bound is on versions: an advisory listed again costs nothing, and a title without an
// id counts as one.
TEST(SourceCheckTest, TheBoundCountsVersions) {
  checkSelection same(sourceOptions::Versions::kAdvisory, packageFilter());
  item it = advisory("DSA-1-1 aa", "2024-05-06");
  for (size_t i = 0; i <= kMaxAdvisoryVersions; ++i) same.Add(it);
  EXPECT_TRUE(same.Bounded().has_value());

  checkSelection distinct(sourceOptions::Versions::kAdvisory, packageFilter());
  for (size_t i = 0; i < kMaxAdvisoryVersions; ++i) {
    it.Title = (i % 2 ? "DSA-" : "notice ") + std::to_string(i);
    distinct.Add(it);
  }
  EXPECT_TRUE(distinct.Bounded().has_value());
  it.Title = "notice";
  distinct.Add(it);
  ASSERT_FALSE(distinct.Bounded().has_value());
  EXPECT_EQ(distinct.Bounded().error().message(), "the feed lists more than 500000 advisories");
}

// What each consumer reads of an item, for a decoder that keeps only that.
TEST(SourceCheckTest, TheTextsEachSelectionReads) {
  using V = sourceOptions::Versions;
  EXPECT_FALSE(checkSelection(V::kDay, packageFilter()).needs().title);
  EXPECT_TRUE(checkSelection(V::kDay, packageFilter({"a"})).needs().title);
  EXPECT_TRUE(checkSelection(V::kAdvisory, packageFilter()).needs().title);
  itemNeeds check = checkSelection(V::kAdvisory, packageFilter({"a"})).needs();
  EXPECT_FALSE(check.link || check.description);
  itemNeeds get = getSelection("2024-05-06", std::nullopt, packageFilter()).needs();
  EXPECT_TRUE(get.title && get.link && get.description);
}

class SourceGetTest : public ScratchDirTest {
 protected:
  // Runs a get of request into a fresh directory; returns stdout and the files written.
  std::string get(const std::string& request, const std::string& name,
                  std::string* address = nullptr, const rdfData& feed = sampleFeed()) {
    StringReader in(request);
    StringWriter out;
    auto ok = NewResource(in, out).inItems(dir_ / name, FeedFrom([&](const std::string& a) {
                                             if (address) *address = a;
                                             return Result<rdfData>(feed);
                                           }));
    EXPECT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(out.writes(), 1u);
    std::string files;
    for (const char* f : {"date", "advisory", "advisories.json"}) {
      if (fs::exists(dir_ / name / f)) files += std::string(f) + ": " + Slurp(dir_ / name / f);
    }
    return out.data() + files;
  }
};

TEST_F(SourceGetTest, TheAdvisoryMode) {
  const std::string source = R"({"source":{"versions":"advisory"},)";
  EXPECT_EQ(
      get(source + R"("version":{"date":"2024-05-06","advisory":"DSA-1000-1"}})", "one"),
      R"({"version":{"date":"2024-05-06","advisory":"DSA-1000-1"},"metadata":[)"
      R"({"name":"advisory","value":"DSA-1000-1 openssl - security update"},)"
      R"({"name":"package","value":"openssl"},{"name":"link","value":"https://lists.example/36"}]})"
      "\n"
      "date: 2024-05-06\n"
      "advisory: DSA-1000-1\n"
      R"(advisories.json: [{"title":"DSA-1000-1 openssl - security update",)"
      R"("link":"https://lists.example/36","description":"<p>DSA-1000-1 openssl - security )"
      R"(update</p>","date":"2024-05-06","advisory":"DSA-1000-1","package":"openssl"}])"
      "\n");
  // Of a repeated advisory, one; an advisory of another day, or one that left the feed, none.
  EXPECT_EQ(
      get(source + R"("version":{"date":"2024-04-04","advisory":"DSA-5655-1"}})", "twice"),
      R"({"version":{"date":"2024-04-04","advisory":"DSA-5655-1"},"metadata":[)"
      R"({"name":"advisory","value":"DSA-5655-1 cockpit - security update"},)"
      R"({"name":"package","value":"cockpit"},{"name":"link","value":"https://lists.example/36"}]})"
      "\n"
      "date: 2024-04-04\n"
      "advisory: DSA-5655-1\n"
      R"(advisories.json: [{"title":"DSA-5655-1 cockpit - security update",)"
      R"("link":"https://lists.example/36","description":"<p>DSA-5655-1 cockpit - security )"
      R"(update</p>","date":"2024-04-04","advisory":"DSA-5655-1","package":"cockpit"}])"
      "\n");
  // Without details, a version that has left the feed is written as the version says it,
  // and said to be so: never as a version without advisories.
  struct {
    std::string date, advisory;
  } gone[] = {{"2024-04-16", "DSA-1000-1"}, {"2024-05-06", "DSA-1000"}};
  for (const auto& g : gone) {
    SCOPED_TRACE(g.advisory);
    testing::internal::CaptureStderr();
    std::string got = get(
        source + R"("version":{"date":")" + g.date + R"(","advisory":")" + g.advisory + R"("}})",
        "gone");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, R"({"version":{"date":")" + g.date + R"(","advisory":")" + g.advisory +
                       R"("},"metadata":[{"name":"advisory","value":")" + g.advisory +
                       "\"}]}\ndate: " + g.date + "\nadvisory: " + g.advisory +
                       R"(
advisories.json: [{"title":")" +
                       g.advisory + R"(","link":null,"description":null,"date":")" + g.date +
                       R"(","advisory":")" + g.advisory + R"(","package":null}])" + "\n");
    EXPECT_NE(err.find(" " + g.advisory + " of " + g.date +
                       " is no longer in the feed: advisories.json holds what the version "
                       "says, its day and advisory (params.details reads it from the "
                       "tracker's list)\n"),
              std::string::npos)
        << err;
  }
  // Under a filter the advisory of another package is not written: the feed holds it.
  EXPECT_EQ(get(R"({"source":{"versions":"advisory","packages":["linux"]},)"
                R"("version":{"date":"2024-05-06","advisory":"DSA-1000-1"}})",
                "filtered"),
            R"({"version":{"date":"2024-05-06","advisory":"DSA-1000-1"},"metadata":[]})"
            "\n"
            "date: 2024-05-06\n"
            "advisory: DSA-1000-1\n"
            "advisories.json: []\n");
  // skip_download: the version's files only, nothing fetched.
  std::string address = "untouched";
  EXPECT_EQ(get(source + R"("version":{"date":"2024-05-06","advisory":"DSA-1000-1"},)"
                         R"("params":{"skip_download":true}})",
                "skip", &address),
            R"({"version":{"date":"2024-05-06","advisory":"DSA-1000-1"},"metadata":[]})"
            "\n"
            "date: 2024-05-06\n"
            "advisory: DSA-1000-1\n");
  EXPECT_EQ(address, "untouched");
}

// A version whose advisory is a title: that of an item without an id, found under any
// filter, or the whole title of an item with one.
TEST_F(SourceGetTest, TheAdvisoryModeByTitle) {
  EXPECT_EQ(
      get(R"({"source":{"versions":"advisory","packages":["linux"]},)"
          R"("version":{"date":"2024-04-15","advisory":"Debian Security notice"}})",
          "odd"),
      R"({"version":{"date":"2024-04-15","advisory":"Debian Security notice"},"metadata":[)"
      R"({"name":"advisory","value":"Debian Security notice"},)"
      R"({"name":"link","value":"https://lists.example/22"}]})"
      "\n"
      "date: 2024-04-15\n"
      "advisory: Debian Security notice\n"
      R"(advisories.json: [{"title":"Debian Security notice",)"
      R"("link":"https://lists.example/22","description":)"
      R"("<p>Debian Security notice</p>","date":"2024-04-15","advisory":null,"package":null}])"
      "\n");
  std::string whole = get(R"({"source":{"versions":"advisory"},"version":{"date":"2024-05-06",)"
                          R"("advisory":"DSA-1000-1 openssl - security update"}})",
                          "whole");
  EXPECT_TRUE(whole.ends_with(R"(advisories.json: [{"title":"DSA-1000-1 openssl - security )"
                              R"(update","link":"https://lists.example/36","description":"<p>)"
                              R"(DSA-1000-1 openssl - security update</p>","date":"2024-05-06",)"
                              R"("advisory":"DSA-1000-1","package":"openssl"}])"
                              "\n"))
      << whole;
  // Part of a title, or the title of another day, names nothing in the feed: the version
  // is all there is.
  for (std::string version : {R"({"date":"2024-04-15","advisory":"Debian Security"})",
                              R"({"date":"2024-04-16","advisory":"Debian Security notice"})"}) {
    SCOPED_TRACE(version);
    testing::internal::CaptureStderr();
    std::string got =
        get(R"({"source":{"versions":"advisory"},"version":)" + version + "}", "none");
    testing::internal::GetCapturedStderr();
    auto entry = platform::Json::parse(got.substr(got.find("advisories.json: ") + 17));
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0]["title"], platform::Json::parse(version)["advisory"]);
    EXPECT_TRUE(entry[0]["link"].is_null() && entry[0]["advisory"].is_null());
  }
  // An item without a title is the version whose advisory is empty; of two, the first.
  rdfData untitled;
  untitled.Items = {advisory("DSA-1-1 aa", "2024-05-06"), advisory("", "2024-05-06"),
                    advisory("", "2024-05-06")};
  untitled.Items[2].Link = "https://lists.example/second";
  EXPECT_EQ(
      get(R"({"source":{"versions":"advisory"},"version":{"date":"2024-05-06","advisory":""}})",
          "untitled", nullptr, untitled),
      R"({"version":{"date":"2024-05-06","advisory":""},"metadata":[)"
      R"({"name":"advisory","value":""},{"name":"link","value":"https://lists.example/0"}]})"
      "\n"
      "date: 2024-05-06\n"
      "advisory: \n"
      R"(advisories.json: [{"title":"","link":"https://lists.example/0",)"
      R"("description":"<p></p>","date":"2024-05-06","advisory":null,"package":null}])"
      "\n");
}

TEST_F(SourceGetTest, TheDayModeWithSettings) {
  std::string address;
  // Entries gain the id and the package where the title has them; the filter keeps linux
  // and the odd title of that day.
  EXPECT_EQ(get(R"({"source":{"packages":["lin*"],"url":"https://m.example/f"},)"
                R"("version":{"date":"2024-05-06","advisory":"ignored"}})",
                "day", &address),
            R"({"version":{"date":"2024-05-06"},"metadata":[)"
            R"({"name":"advisory","value":"DSA-5681-1 linux - security update"},)"
            R"({"name":"advisory","value":"DSA-5680-1 linux - security update"}]})"
            "\n"
            "date: 2024-05-06\n"
            R"(advisories.json: [{"title":"DSA-5681-1 linux - security update",)"
            R"("link":"https://lists.example/34","description":"<p>DSA-5681-1 linux - security )"
            R"(update</p>","date":"2024-05-06","advisory":"DSA-5681-1","package":"linux"},)"
            R"({"title":"DSA-5680-1 linux - security update","link":"https://lists.example/34",)"
            R"("description":"<p>DSA-5680-1 linux - security update</p>","date":"2024-05-06",)"
            R"("advisory":"DSA-5680-1","package":"linux"}])"
            "\n");
  EXPECT_EQ(address, "https://m.example/f");
  std::string odd =
      get(R"({"source":{"packages":["lin*"]},"version":{"date":"2024-04-15"}})", "odd");
  EXPECT_TRUE(odd.ends_with(R"(advisories.json: [{"title":"Debian Security notice",)"
                            R"("link":"https://lists.example/22","description":)"
                            R"("<p>Debian Security notice</p>","date":"2024-04-15",)"
                            R"("advisory":null,"package":null}])"
                            "\n"))
      << odd;
}

// Sources without settings give what a request without a source gives, byte for byte.
TEST_F(SourceGetTest, NoSettingsNoChange) {
  const std::string version = R"("version":{"date":"2024-05-06","advisory":"DSA-1000-1"})";
  std::string want_get = get("{" + version + "}", "plain");
  std::string want_check = check("{" + version + "}").out;
  // The id and the package are in every entry, settings or none.
  EXPECT_NE(want_get.find(R"("advisory":"DSA-1000-1","package":"openssl"})"), std::string::npos)
      << want_get;
  int n = 0;
  for (std::string source :
       {R"(null)", R"("advisory")", R"([{"versions":"advisory"}])", R"({})",
        R"({"Version":"advisory","feeds":"dla","uri":"http://x","options":{"url":5}})",
        R"({"versions":null,"packages":null,"feed":null,"url":null})"}) {
    std::string request = R"({"source":)" + source + "," + version + "}";
    SCOPED_TRACE(request);
    EXPECT_EQ(get(request, "same" + std::to_string(n++)), want_get);
    EXPECT_EQ(check(request).out, want_check);
  }
}

}  // namespace
}  // namespace dsa
