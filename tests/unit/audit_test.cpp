/*
 * Runs the audit's steps one by one and then as a whole command: advisories are gathered from JSON
 * files or tracker lists, compared with installed packages for one release, and the resulting
 * report is written as text or JSON. The comparison tests build their input in memory, so they
 * need no files; the reader and command tests write theirs into a directory that lasts for one
 * test. Expected reports and error messages are mostly compared whole, so a change of wording,
 * order, spacing or count in the audit shows up here. Where a result is dereferenced, an ASSERT on
 * it comes first, since going on with a failed one would read a value that is not there.
 */
#include "audit/audit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audit/fixes.hpp"
#include "audit/report.hpp"
#include "audit/run.hpp"
#include "files.hpp"
#include "scratch_dir.hpp"

namespace audit {
namespace {

namespace fs = std::filesystem;
using debian::InstalledPackage;

// Builds an installed amd64 package from as little as a name and a version. Tests name the source
// and its version only where these differ from the binary's, as with util-linux 2.38.1-5+deb12u4,
// whose binary bsdutils has epoch 1.
InstalledPackage binary(std::string package, std::string version, std::string source = "",
                        std::string source_version = "") {
  // Each default is taken on its own: a source given without a source version still gets the
  // binary's version, as xorg-server does for xserver-xorg-core.
  if (source.empty()) source = package;
  if (source_version.empty()) source_version = version;
  return {package, "amd64", version, "installed", source, source_version};
}

// Flattens the findings, in the report's own order, into one string, so that a single EXPECT_EQ
// checks content, order and number together. An affected entry ends in the fixed version, any
// other in the marker's status. Architecture and source version are left out; the JSON tests cover
// those.
std::string findings(const Report& r) {
  std::string s;
  for (const Finding& f : r.findings) {
    s += f.advisory + " " + f.source + " " + f.package + " " + f.installed + " " +
         (f.verdict == Finding::kAffected ? "affected " + f.fixed : "no-fix " + f.status) + ";";
  }
  return s;
}

// One installed set is held against advisories that each try a single rule, so an advisory absent
// from the expected findings matters as much as one present.
TEST(AuditTest, Compare) {
  std::vector<InstalledPackage> installed = {
      binary("xserver-xorg-core", "2:1.20.11-1+deb11u5", "xorg-server"),
      binary("bsdutils", "1:2.38.1-5+deb12u4", "util-linux", "2.38.1-5+deb12u4"),  // epoch
      binary("libc6", "2.36-9+deb12u7+b1", "glibc", "2.36-9+deb12u7"),             // binNMU
      binary("linux-image-6.1.0-21-amd64", "6.1.90-1", "linux-signed-amd64", "6.1.90+1"),
      binary("openssl", "3.0.11-1~deb12u2"),
      binary("libssl3", "3.0.11-1~deb12u2", "openssl"),
      binary("vim", "2:9.0.1378-2"),
      binary("curl", "7.88.1-10+deb12u5"),
  };
  Advisories a;
  a.advisories = {
      {"DSA-1-1", {{"bookworm", "xorg-server", "2:1.20.11-1+deb11u6", ""}}},
      // The source's version is compared, not the binary's with its epoch or +b1.
      {"DSA-2-1", {{"bookworm", "util-linux", "2.38.1-5+deb12u4", ""}}},
      {"DSA-3-1", {{"bookworm", "glibc", "2.36-9+deb12u7", ""}}},
      {"DSA-4-1", {{"bookworm", "glibc", "2.36-9+deb12u8", ""}}},
      // A signed kernel is linux, at its own version.
      {"DSA-5-1", {{"bookworm", "linux", "6.1.94-1", ""}}},
      {"DSA-6-1", {{"bookworm", "linux", "6.1.90-1", ""}}},
      // Every binary of the source, each once though the line is given twice.
      {"DSA-7-1",
       {{"bookworm", "openssl", "3.0.13-1~deb12u1", ""},
        {"bookworm", "openssl", "3.0.13-1~deb12u1", ""}}},
      // Fixes for another release do not apply; markers do, but not-affected.
      {"DSA-8-1", {{"bullseye", "curl", "7.99-1", ""}, {"bookworm", "curl", "", "unfixed"}}},
      {"DSA-9-1", {{"bookworm", "vim", "", "not-affected"}}},
      {"DSA-9-2", {{"bookworm", "vim", "", "no-dsa"}}},
      {"DSA-10-1", {{"bookworm", "not-installed", "1", ""}}},
      // The same advisory again (a list and a get's file) is checked once.
      {"DSA-1-1", {{"bookworm", "xorg-server", "2:1.20.11-1+deb11u6", ""}}},
  };
  // Set by hand here, as a reader would count entries whose id is null. The number does not touch
  // the comparison, but must come through to the last words of the text report.
  a.without_id = 2;
  auto r = Compare(installed, a, "bookworm");
  ASSERT_TRUE(r) << r.error().message();
  // DSA-2-1, DSA-3-1 and DSA-6-1 are absent because the compared version equals the fix, and only
  // a lower one is affected. DSA-4-1 is present because 2.36-9+deb12u7 is below 2.36-9+deb12u8.
  // Within DSA-7-1 libssl3 comes before openssl although the installed list has them the other way
  // round, so the order is by package name and not by input.
  EXPECT_EQ(findings(*r),
            "DSA-1-1 xorg-server xserver-xorg-core 2:1.20.11-1+deb11u5 affected "
            "2:1.20.11-1+deb11u6;"
            "DSA-4-1 glibc libc6 2.36-9+deb12u7+b1 affected 2.36-9+deb12u8;"
            "DSA-5-1 linux linux-image-6.1.0-21-amd64 6.1.90-1 affected 6.1.94-1;"
            "DSA-7-1 openssl libssl3 3.0.11-1~deb12u2 affected 3.0.13-1~deb12u1;"
            "DSA-7-1 openssl openssl 3.0.11-1~deb12u2 affected 3.0.13-1~deb12u1;"
            "DSA-8-1 curl curl 7.88.1-10+deb12u5 no-fix unfixed;"
            "DSA-9-2 vim vim 2:9.0.1378-2 no-fix no-dsa;");
  EXPECT_EQ(r->packages, 8u);
  // Twelve entries are given, but DSA-1-1 comes twice and counts once, which leaves 11. The 8
  // fixes are one each from DSA-1-1 to DSA-7-1, the doubled openssl line counted once, and
  // DSA-10-1, which counts although its package is not installed. The bullseye fix of curl is not
  // among them. The 3 markers include the not-affected one, which gives no finding.
  EXPECT_EQ(r->advisories, 11u);
  EXPECT_EQ(r->fixes, 8u);
  EXPECT_EQ(r->markers, 3u);
  EXPECT_EQ(r->affected, 5u);
  EXPECT_EQ(r->no_fix, 2u);

  // Columns are as wide as their longest cell plus two blanks, so the kernel's long package name
  // sets the place of everything to its right. A marker stands in angle brackets in the column of
  // the fixed version, which keeps it from being read as a version.
  EXPECT_EQ(
      TextReport(*r),
      "DSA-1-1  xserver-xorg-core           2:1.20.11-1+deb11u5  2:1.20.11-1+deb11u6  affected\n"
      "DSA-4-1  libc6                       2.36-9+deb12u7+b1    2.36-9+deb12u8       affected\n"
      "DSA-5-1  linux-image-6.1.0-21-amd64  6.1.90-1             6.1.94-1             affected\n"
      "DSA-7-1  libssl3                     3.0.11-1~deb12u2     3.0.13-1~deb12u1     affected\n"
      "DSA-7-1  openssl                     3.0.11-1~deb12u2     3.0.13-1~deb12u1     affected\n"
      "DSA-8-1  curl                        7.88.1-10+deb12u5    <unfixed>            no-fix\n"
      "DSA-9-2  vim                         2:9.0.1378-2         <no-dsa>             no-fix\n"
      "checked 8 installed packages against 11 advisories (8 fixes and 3 markers for bookworm): 5 "
      "affected, 2 no-fix; 2 entries without an advisory id passed over\n");

  // A fixed version that cannot be read fails where it matters, and only there.
  a.advisories = {{"DSA-11-1", {{"bookworm", "curl", "x.1", ""}, {"buster", "vim", "y", ""}}}};
  // The unreadable fix is for an installed source and the audited release, so the whole comparison
  // fails. Dropping just that entry would let curl pass as if it had been checked.
  r = Compare(installed, a, "bookworm");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "DSA-11-1: the fix of curl for bookworm has invalid version \"x.1\": the upstream "
            "version does not start with a digit");
}

TEST(AuditTest, MultiArchAndJson) {
  // libc6 installed for two architectures, as multi-arch allows, with all else equal: only the
  // architecture can tell the two findings apart.
  InstalledPackage i386 = binary("libc6", "2.36-9+deb12u4", "glibc");
  i386.architecture = "i386";
  std::vector<InstalledPackage> installed = {binary("libc6", "2.36-9+deb12u4", "glibc"), i386,
                                             binary("libc-bin", "2.36-9+deb12u4", "glibc")};
  Advisories a;
  a.advisories = {{"DSA-5380-1", {{"bookworm", "glibc", "2.36-9+deb12u7", ""}}},
                  {"DSA-5381-1", {{"bookworm", "glibc", "", "end-of-life"}}}};
  auto r = Compare(installed, a, "bookworm");
  ASSERT_TRUE(r);
  auto json = JsonReport(*r);
  ASSERT_TRUE(json);
  // Three packages against two advisories give six findings. libc6 is written as libc6:amd64 and
  // libc6:i386 because the name alone would be ambiguous, while libc-bin, installed once, stays
  // bare. An affected finding has a "fixed" key and a no-fix one has "status" in its place, never
  // both. The report is one line that ends in a line feed.
  EXPECT_EQ(*json,
            "{\"release\":\"bookworm\",\"findings\":["
            "{\"advisory\":\"DSA-5380-1\",\"source\":\"glibc\",\"package\":\"libc-bin\","
            "\"installed\":\"2.36-9+deb12u4\",\"source_version\":\"2.36-9+deb12u4\","
            "\"fixed\":\"2.36-9+deb12u7\",\"verdict\":\"affected\"},"
            "{\"advisory\":\"DSA-5380-1\",\"source\":\"glibc\",\"package\":\"libc6:amd64\","
            "\"installed\":\"2.36-9+deb12u4\",\"source_version\":\"2.36-9+deb12u4\","
            "\"fixed\":\"2.36-9+deb12u7\",\"verdict\":\"affected\"},"
            "{\"advisory\":\"DSA-5380-1\",\"source\":\"glibc\",\"package\":\"libc6:i386\","
            "\"installed\":\"2.36-9+deb12u4\",\"source_version\":\"2.36-9+deb12u4\","
            "\"fixed\":\"2.36-9+deb12u7\",\"verdict\":\"affected\"},"
            "{\"advisory\":\"DSA-5381-1\",\"source\":\"glibc\",\"package\":\"libc-bin\","
            "\"installed\":\"2.36-9+deb12u4\",\"source_version\":\"2.36-9+deb12u4\","
            "\"status\":\"end-of-life\",\"verdict\":\"no-fix\"},"
            "{\"advisory\":\"DSA-5381-1\",\"source\":\"glibc\",\"package\":\"libc6:amd64\","
            "\"installed\":\"2.36-9+deb12u4\",\"source_version\":\"2.36-9+deb12u4\","
            "\"status\":\"end-of-life\",\"verdict\":\"no-fix\"},"
            "{\"advisory\":\"DSA-5381-1\",\"source\":\"glibc\",\"package\":\"libc6:i386\","
            "\"installed\":\"2.36-9+deb12u4\",\"source_version\":\"2.36-9+deb12u4\","
            "\"status\":\"end-of-life\",\"verdict\":\"no-fix\"}],\"not_compared\":[],"
            "\"checked\":{\"packages\":3,\"advisories\":2,\"fixes\":1,\"markers\":1,"
            "\"without_id\":0}}\n");
}

// Signed sources, as their stanzas are in Debian's archive: a kernel's is compared as the
// source it signs, at the binary's version; a boot loader's is listed as not compared.
TEST(AuditTest, SignedSources) {
  // With no source given, the helper makes the package its own source, which is the name expected
  // under "source" in the JSON below.
  InstalledPackage grub = binary("grub-efi-amd64-signed", "1+2.06+13+deb12u2");
  InstalledPackage shim =
      binary("shim-signed", "1.51~1+deb12u1+16.1-2~deb12u1", "shim-signed", "1.51~1+deb12u1");
  std::vector<InstalledPackage> installed = {
      binary("linux-image-5.10.0-0.deb10.30-amd64", "5.10.209-2~deb10u1", "linux-signed-5.10-amd64",
             "5.10.209+2~deb10u1"),
      binary("linux-image-6.1.0-21-arm64", "6.1.90-1", "linux-signed-arm64", "6.1.90+1"),
      grub,
      shim,
  };
  // The signed source linux-signed-5.10-amd64 maps to linux-5.10: the signing part and the
  // architecture go, the kernel series stays. Its version 5.10.209+2~deb10u1 has a plus where the
  // binary's 5.10.209-2~deb10u1 has a hyphen, so the binary's is the one that can be compared with
  // the tracker's. Without a series in the name, as in linux-signed-arm64, plain linux is left.
  EXPECT_EQ(TrackedSource(installed[0]).name, "linux-5.10");
  EXPECT_EQ(TrackedSource(installed[0]).version, "5.10.209-2~deb10u1");
  EXPECT_EQ(TrackedSource(installed[1]).name, "linux");
  Advisories a;
  // The two kernel advisories differ only in the source they name, so each must match its own
  // image and not the other. The grub2 entry must give no finding: the signed package's version
  // 1+2.06+13+deb12u2 is not on the scale of 2.06-13+deb12u3.
  a.advisories = {
      {"DLA-3840-1", {{"buster", "linux-5.10", "5.10.216-1~deb10u1", ""}}},
      {"DLA-3841-1", {{"buster", "linux", "6.1.94-1", ""}}},
      {"DLA-3842-1", {{"buster", "grub2", "2.06-13+deb12u3", ""}}},
  };
  auto r = Compare(installed, a, "buster");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(findings(*r),
            "DLA-3840-1 linux-5.10 linux-image-5.10.0-0.deb10.30-amd64 5.10.209-2~deb10u1 "
            "affected 5.10.216-1~deb10u1;"
            "DLA-3841-1 linux linux-image-6.1.0-21-arm64 6.1.90-1 affected 6.1.94-1;");
  // A package that could not be judged has to be reported, since silence would look like a pass.
  // The text puts name and architecture together; the JSON gives them as separate keys.
  ASSERT_EQ(r->not_compared.size(), 2u);
  EXPECT_TRUE(TextReport(*r).ends_with(
      "; 2 installed packages not compared (signed, their versions not the tracker's): "
      "grub-efi-amd64-signed:amd64 shim-signed:amd64\n"))
      << TextReport(*r);
  auto json = JsonReport(*r);
  ASSERT_TRUE(json);
  EXPECT_NE(json->find("\"not_compared\":[{\"package\":\"grub-efi-amd64-signed\","
                       "\"architecture\":\"amd64\",\"version\":\"1+2.06+13+deb12u2\","
                       "\"source\":\"grub-efi-amd64-signed\"},"),
            std::string::npos)
      << *json;
}

// The same advisory from several inputs: judged on what they say together, whatever their
// order; where they disagree on an installed source, undecided.
TEST(AuditTest, OneAdvisoryGivenTwice) {
  // The installed 1.10-4+deb11u1 lies between the two bullseye fixes used below: at or above
  // 1.10-4, but below 1.10-4+deb11u2. The verdict therefore depends on which fix is taken.
  std::vector<InstalledPackage> installed = {binary("gzip", "1.10-4+deb11u1")};
  Advisory older{"DSA-5122-1", {{"bullseye", "gzip", "1.10-4", ""}}};
  Advisory newer{"DSA-5122-1", {{"bullseye", "gzip", "1.10-4+deb11u2", ""}}};
  Advisory none{"DSA-5122-1", {{"buster", "gzip", "1.9-3+deb10u1", ""}}};
  // Both orders must give the same finding. If the first or the last entry simply won, one of the
  // two would take 1.10-4 and call the package fixed. The three entries fold into one advisory
  // with one fix for bullseye, the higher; the buster fix is not counted.
  for (const auto& order :
       {std::vector<Advisory>{older, newer, none}, std::vector<Advisory>{none, newer, older}}) {
    Advisories a;
    a.advisories = order;
    auto r = Compare(installed, a, "bullseye");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(findings(*r), "DSA-5122-1 gzip gzip 1.10-4+deb11u1 affected 1.10-4+deb11u2;");
    EXPECT_EQ(r->advisories, 1u);
    EXPECT_EQ(r->fixes, 1u);
  }
  // Each case adds a second entry for DSA-5122-1 to the older one, whose fix is 1.10-4. A version
  // against a marker cannot be settled, nor can a version that does not parse, as it has no place
  // in the order. 1:0 can: epoch 1 outranks the epoch 0 of 1.10-4, whatever follows it.
  struct {
    Fix other;
    std::string want;  // empty: decided
  } cases[] = {
      {{"bullseye", "gzip", "", "unfixed"},
       "DSA-5122-1: the entries given for it disagree on gzip for bullseye: 1.10-4 and "
       "<unfixed>"},
      {{"bullseye", "gzip", "1:0", ""}, ""},  // the higher counts: 1:0
      {{"bullseye", "gzip", "x", ""},
       "DSA-5122-1: the entries given for it disagree on gzip for bullseye: 1.10-4 and x, of "
       "which invalid version \"x\": the upstream version does not start with a digit"},
      {{"bullseye", "zlib", "", "unfixed"}, ""},  // not installed: no matter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other.version + c.other.status);
    Advisories a;
    a.advisories = {older, {"DSA-5122-1", {c.other}}};
    auto r = Compare(installed, a, "bullseye");
    // A decided case is checked only for success, not for its findings; an undecided one must name
    // the advisory, the source, the release and both sides.
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
  Advisories a;
  // Two different markers conflict as much as a version and a marker do: markers have no order by
  // which one could win.
  a.advisories = {{"DSA-1-1", {{"bullseye", "gzip", "", "unfixed"}}},
                  {"DSA-1-1", {{"bullseye", "gzip", "", "no-dsa"}}}};
  auto r = Compare(installed, a, "bullseye");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "DSA-1-1: the entries given for it disagree on gzip for bullseye: <unfixed> and "
            "<no-dsa>");
}

// Texts of a crafted database reach neither a terminal nor a JSON reader as they stand.
TEST(AuditTest, NamesEscaped) {
  // The name holds an escape character that starts a terminal's clear-screen sequence, and the
  // version a byte that is never valid in UTF-8. The source and its version are given in plain
  // form, so the comparison itself goes through and only the output is put to the test.
  std::vector<InstalledPackage> installed = {binary("gz\x1b[2Jip", "1.10-4\xff", "gzip", "1.10-4")};
  Advisories a;
  a.advisories = {{"DSA-1-1", {{"bullseye", "gzip", "1.10-5", ""}}}};
  auto r = Compare(installed, a, "bullseye");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(TextReport(*r),
            "DSA-1-1  gz\\x1b[2Jip  1.10-4\\xff  1.10-5  affected\n"
            "checked 1 installed package against 1 advisory (1 fix for bullseye): 1 affected, 0 "
            "no-fix\n");
  auto json = JsonReport(*r);
  ASSERT_TRUE(json) << json.error().message();
  // The JSON has two backslashes where the text report has one: the escaped form \x1b is plain
  // text by now, and JSON escapes its backslash again. A reader of the JSON gets back the visible
  // form, not the control character.
  EXPECT_NE(json->find("\"package\":\"gz\\\\x1b[2Jip\",\"installed\":\"1.10-4\\\\xff\""),
            std::string::npos)
      << *json;
}

// Adds to the fresh directory of each test a way to write an input and get its full path, ready to
// be passed to a reader or as an argument.
class AuditFilesTest : public ScratchDirTest {
 protected:
  std::string write(const std::string& path, const std::string& text) {
    fs::create_directories((dir_ / path).parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the path is returned. Writing to a path again replaces the old content, which the tests rely
    // on when they reuse a name.
    std::ofstream(dir_ / path) << text;
    return (dir_ / path).string();
  }
};

TEST_F(AuditFilesTest, AdvisoriesFiles) {
  std::string good = write(
      "good.json",
      "[{\"title\":\"DSA-5380-1 xorg-server - security update\",\"advisory\":\"DSA-5380-1\","
      "\"package\":\"xorg-server\",\"cves\":[\"CVE-2023-1393\"],\"fixed\":[{\"release\":"
      "\"bullseye\",\"package\":\"xorg-server\",\"version\":\"2:1.20.11-1+deb11u6\"},"
      "{\"release\":\"lenny\",\"package\":\"vlc\",\"status\":\"not-affected\",\"note\":\"x\"}]},"
      "{\"title\":\"odd\",\"advisory\":null,\"package\":null,\"cves\":null,\"fixed\":null}]");
  Advisories a;
  // An entry whose "advisory" is null is passed over and counted, while one without the key is
  // refused in the cases below. The releases are gathered from all fixed entries, also from those
  // dropped as belonging to another release: lenny is recorded although only bullseye's fix is
  // kept.
  ASSERT_TRUE(ReadAdvisoriesFile(good, "bullseye", &a));
  ASSERT_EQ(a.advisories.size(), 1u);
  EXPECT_EQ(a.without_id, 1u);
  EXPECT_EQ(a.advisories[0].id, "DSA-5380-1");
  ASSERT_EQ(a.advisories[0].fixed.size(), 1u);  // the release's alone
  EXPECT_EQ(a.advisories[0].fixed[0].version, "2:1.20.11-1+deb11u6");
  EXPECT_EQ(a.releases, (std::set<std::string>{"bullseye", "lenny"}));
  Advisories lenny;
  // The same file read for lenny keeps the other entry, one with a status in place of a version.
  ASSERT_TRUE(ReadAdvisoriesFile(good, "lenny", &lenny));
  ASSERT_EQ(lenny.advisories[0].fixed.size(), 1u);
  EXPECT_EQ(lenny.advisories[0].fixed[0].status, "not-affected");

  // Every case is written to the same file f, so all messages but the last check's open with the
  // same quoted path.
  std::string q = "\"" + dir_.string() + "/f\"";
  // The cases go from text that is no JSON, through JSON of the wrong shape, to values past the
  // size bound. A fixed entry needs either a version or a status: neither and both are refused
  // alike. The two long inputs are 5 MiB, over the bound of 4 MiB. In the last case the bracket,
  // the quote and 300 letters make 302 characters, so the end is met at column 303, and only the
  // last 40 are quoted.
  struct {
    std::string text, want;
  } cases[] = {
      {"", q + " is not an advisories.json that a get writes: parse error at line 1, column 1: "
               "syntax error while parsing value - unexpected end of input; expected '[', '{', "
               "or a literal"},
      {"<html>", q + " is not an advisories.json that a get writes: parse error at line 1, "
                     "column 1: syntax error while parsing value - invalid literal; last read: "
                     "'<'"},
      {"{}", q + " is not an advisories.json that a get writes: not an array"},
      {"[1]", q + " is not an advisories.json that a get writes: entry 1 is not an object"},
      {"[{}]", q + " is not an advisories.json that a get writes: entry 1 has no \"advisory\""},
      {"[{\"advisory\":5}]",
       q + " is not an advisories.json that a get writes: entry 1 has an \"advisory\" that is "
           "not a text"},
      {"[{\"advisory\":\"DSA-1-1\"}]",
       q + ": DSA-1-1 has no fixed versions: get the advisories with params: {details: true}"},
      {"[{\"advisory\":\"DSA-1-1\",\"fixed\":null}]",
       q + " is not an advisories.json that a get writes: entry 1 (DSA-1-1) has a \"fixed\" "
           "that is no list"},
      {"[{\"advisory\":\"DSA-1-1\",\"fixed\":[{\"release\":\"a\",\"package\":\"b\"}]}]",
       q + " is not an advisories.json that a get writes: entry 1 (DSA-1-1) has a fixed entry "
           "of another form"},
      {"[{\"advisory\":\"DSA-1-1\",\"fixed\":[{\"release\":\"a\",\"package\":\"b\","
       "\"version\":\"1\",\"status\":\"unfixed\"}]}]",
       q + " is not an advisories.json that a get writes: entry 1 (DSA-1-1) has a fixed entry "
           "of another form"},
      // The parser keeps a token whole, with the blanks after it, and quotes it in its
      // message: refused at a bound, the message one short line.
      {"[{\"a\":1" + std::string(5u << 20, '\n') + "x",
       q + " is not an advisories.json that a get writes: a value or a run of blanks is longer "
           "than 4 MiB"},
      {"[\"" + std::string(5u << 20, 'a'),
       q + " is not an advisories.json that a get writes: a value or a run of blanks is longer "
           "than 4 MiB"},
      {"[\"" + std::string(300, 'a'),
       q +
           " is not an advisories.json that a get writes: parse error at line 1, column 303: "
           "syntax error while parsing value - invalid string: missing closing quote; last "
           "read: '..." +
           std::string(40, 'a') + "'"},
  };
  for (const auto& c : cases) {
    // Cut to 100 characters because two of the inputs are megabytes long and would otherwise be
    // printed whole with a failure.
    SCOPED_TRACE(c.text.substr(0, 100));
    Advisories b;
    auto got = ReadAdvisoriesFile(write("f", c.text), "bullseye", &b);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
  }
  Advisories b;
  auto got = ReadAdvisoriesFile((dir_ / "missing").string(), "bullseye", &b);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "could not open \"" + dir_.string() + "/missing\": No such file or directory");
}

TEST_F(AuditFilesTest, TrackerLists) {
  Advisories a;
  ASSERT_TRUE(ReadTrackerListFile(
      std::string(KESTREL_TEST_DATA) + "/tracker-dsa-list-2023-03-29.txt", "bullseye", &a));
  ASSERT_EQ(a.advisories.size(), 5406u);            // every head at the left margin
  EXPECT_EQ(a.advisories.front().id, "DSA-135-1");  // the oldest the list holds
  EXPECT_EQ(a.advisories.back().id, "DSA-5380-1");
  ASSERT_EQ(a.advisories.back().fixed.size(), 1u);
  EXPECT_EQ(a.advisories.back().fixed[0].version, "2:1.20.11-1+deb11u6");
  // The two sums are taken apart on purpose: fixes counts every line kept, bullseye only those of
  // that release. That both are 410 shows that nothing of another release was kept.
  size_t fixes = 0, bullseye = 0;  // only the release's are kept: the list's bullseye lines
  for (const Advisory& adv : a.advisories) {
    fixes += adv.fixed.size();
    for (const Fix& f : adv.fixed) bullseye += f.release == "bullseye";
  }
  EXPECT_EQ(fixes, 410u);
  EXPECT_EQ(bullseye, 410u);

  // The first head after a byte-order mark, a carriage return, a head of no known form.
  Advisories small;
  // The head of no known form still ends the entry before it. The line for b 1.0-1 below it must
  // therefore not be added to DSA-2-1, which keeps one fix. The carriage return must not end up in
  // the version 1.0-1 either.
  ASSERT_TRUE(ReadTrackerListFile(write("bom",
                                        "\xEF\xBB\xBF[1 Apr 2023] DSA-2-1 a\r\n"
                                        "\t[bookworm] - a 1.0-1\r\n"
                                        "[1 Apr 2023] something else\n"
                                        "\t[bookworm] - b 1.0-1\n"
                                        "[2 Apr 2023] DSA-10-1 b\n\t[bookworm] - b 2.0\n"),
                                  "bookworm", &small));
  ASSERT_EQ(small.advisories.size(), 2u);
  EXPECT_EQ(small.advisories[0].id, "DSA-2-1");
  ASSERT_EQ(small.advisories[0].fixed.size(), 1u);
  EXPECT_EQ(small.advisories[0].fixed[0].version, "1.0-1");
  EXPECT_EQ(small.advisories[1].id, "DSA-10-1");
  ASSERT_EQ(small.advisories[1].fixed.size(), 1u);
  EXPECT_EQ(small.advisories[1].fixed[0].version, "2.0");

  // Numbers past any integer are ordered as numbers still.
  Advisories huge;
  // Even the smaller number, 100000000000000000000, is above the largest 64-bit integer, so a
  // conversion could not hold it. The file lists the larger number first, and the result must have
  // the smaller one before it, then -1 before -2, with DLA ahead of DSA. Entries without a fix
  // line for the release are kept too.
  ASSERT_TRUE(ReadTrackerListFile(write("huge",
                                        "[1 Apr 2023] DSA-99999999999999999999999-1 a\n"
                                        "[1 Apr 2023] DSA-100000000000000000000-1 a\n"
                                        "[1 Apr 2023] DSA-99999999999999999999999-2 a\n"
                                        "[1 Apr 2023] DLA-99999999999999999999999-1 a\n"
                                        "\t[bookworm] - b 2.0\n"),
                                  "bookworm", &huge));
  std::string ids;
  for (const Advisory& adv : huge.advisories) ids += adv.id + " ";
  EXPECT_EQ(ids,
            "DLA-99999999999999999999999-1 DSA-100000000000000000000-1 "
            "DSA-99999999999999999999999-1 DSA-99999999999999999999999-2 ");

  // A release line that cannot be read could hold the audited release's fix.
  std::string unread = write("unread",
                             "[1 Apr 2023] DSA-5122-1 gzip\n"
                             "\t[buster] - gzip 1.9-3+deb10u1 (bug #1\n"
                             "\t[bullseye] - gzip 1.10-4+deb11u1 (bug #1009168\n");
  Advisories other;
  // Both release lines open a parenthesis that is never closed. For bookworm that does no harm,
  // since the lines name other releases; an audit of bullseye or buster must fail at its own line.
  EXPECT_TRUE(ReadTrackerListFile(unread, "bookworm", &other));
  for (const char* release : {"bullseye", "buster"}) {
    Advisories b;
    auto got = ReadTrackerListFile(unread, release, &b);
    ASSERT_FALSE(got);
    // The names part at their third letter, bul against bus, which picks the expected line: 3 for
    // bullseye, 2 for buster. Lines are counted from 1, the head being the first.
    EXPECT_EQ(got.error().message(),
              "could not read the tracker list \"" + unread + "\": line " +
                  (release[1] == 'u' && release[2] == 'l' ? "3" : "2") +
                  " (the entry of DSA-5122-1) is a release line that cannot be read");
  }

  // A web page saved in place of the list must be an error. Taken as a list with no entries, it
  // would make an audit that checked nothing look like one that found nothing.
  std::string html = write("list", "<html><body>sign in</body></html>\n");
  auto got = ReadTrackerListFile(html, "bullseye", &a);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "could not read the tracker list \"" + html +
                                       "\": not a tracker list: no line starts an advisory's "
                                       "entry");
}

// The command as a whole: its exit statuses and what it writes where.
TEST_F(AuditFilesTest, Run) {
  // The smallest root that can be audited: one installed package in the database, and a codename
  // in os-release that serves as the release when --release is not given.
  write("root/var/lib/dpkg/status",
        "Package: curl\nStatus: install ok installed\nVersion: 7.88.1-10+deb12u5\n");
  write("root/etc/os-release", "VERSION_CODENAME=bookworm\n");
  std::string root = (dir_ / "root").string();
  int files = 0;  // each case a file of its own: the table is made before any case runs
  std::string fixedList = write("fixed-list",
                                "[01 Apr 2023] DSA-9001-1 curl - security update\n"
                                "\t[bookworm] - curl 7.88.1-10+deb12u6\n"
                                "\t[bullseye] - curl 7.74.0-1.3+deb11u7\n");
  // Names only releases other than the root's bookworm, so alone it must leave the audit
  // undecided.
  std::string oldList = write("old-list",
                              "[01 Apr 2020] DSA-4001-1 curl - security update\n"
                              "\t[buster] - curl 7.64.0-4+deb10u1\n"
                              "\t[bullseye] - curl 7.74.0-1\n");
  // A not-affected marker gives no finding, but it shows that the lists know bookworm. Added to
  // the old list, it turns undecided into clean.
  std::string markerList = write("marker-list",
                                 "[01 Apr 2023] DSA-9002-1 curl - security update\n"
                                 "\t[bookworm] - curl <not-affected> (not built)\n");
  // Writes a file with one advisory for curl on bookworm; the argument is the rest of the fixed
  // entry's JSON, either a version or a status. The counter gives a1.json, a2.json and so on, so
  // that a later call does not overwrite a file that an earlier case still refers to.
  auto advisories = [&](const std::string& fixed) {
    return write("a" + std::to_string(++files) + ".json",
                 "[{\"advisory\":\"DSA-1-1\",\"fixed\":[{\"release\":\"bookworm\","
                 "\"package\":\"curl\"," +
                     fixed + "}]}]");
  };
  // Each case gives the arguments, the exit status and both outputs in full. An undecided run
  // writes nothing to out, and its reason as one line to err. A no-fix finding leaves the status
  // clean unless --strict is given. No fix for the release is clean with an advisories file, as
  // for trixie, but undecided with lists alone.
  struct {
    std::vector<std::string> args;
    int want;
    std::string out, err;
  } cases[] = {
      {{"--rootfs", root, advisories("\"version\":\"7.88.1-10+deb12u5\"")},
       kClean,
       "checked 1 installed package against 1 advisory (1 fix for bookworm): 0 affected, 0 "
       "no-fix\n",
       ""},
      {{"--rootfs=" + root, advisories("\"version\":\"7.88.1-10+deb12u6\"")},
       kFindings,
       "DSA-1-1  curl  7.88.1-10+deb12u5  7.88.1-10+deb12u6  affected\n"
       "checked 1 installed package against 1 advisory (1 fix for bookworm): 1 affected, 0 "
       "no-fix\n",
       ""},
      {{"--rootfs", root, advisories("\"status\":\"unfixed\"")},
       kClean,
       "DSA-1-1  curl  7.88.1-10+deb12u5  <unfixed>  no-fix\n"
       "checked 1 installed package against 1 advisory (0 fixes and 1 marker for bookworm): 0 "
       "affected, 1 no-fix\n",
       ""},
      {{"--strict", "--rootfs", root, advisories("\"status\":\"unfixed\"")},
       kFindings,
       "DSA-1-1  curl  7.88.1-10+deb12u5  <unfixed>  no-fix\n"
       "checked 1 installed package against 1 advisory (0 fixes and 1 marker for bookworm): 0 "
       "affected, 1 no-fix\n",
       ""},
      {{"--release", "trixie", "--rootfs", root, advisories("\"version\":\"9\"")},
       kClean,
       "checked 1 installed package against 1 advisory (0 fixes for trixie): 0 affected, 0 "
       "no-fix\n",
       ""},
      // A list names fixes for every release it knows: none at all for the audited one is a
      // release misspelt or a list older than it, never a pass. A marker counts.
      {{"--release", "bookwrom", "--rootfs", root, "--list", fixedList},
       kUndecided,
       "",
       "kestrel-audit: no entry of the lists names a fix or a marker for bookwrom: did you mean "
       "bookworm?\n"},
      {{"--rootfs", root, "--list", oldList},
       kUndecided,
       "",
       "kestrel-audit: no entry of the lists names a fix or a marker for bookworm: is a list "
       "older than the release? They name bullseye, buster\n"},
      {{"--rootfs", root, "--list", oldList, "--list", markerList},
       kClean,
       "checked 1 installed package against 2 advisories (0 fixes and 1 marker for bookworm): 0 "
       "affected, 0 no-fix\n",
       ""},
      // Inputs that check nothing: an empty advisories file, a release no input names.
      {{"--rootfs", root, write("empty.json", "[]")},
       kUndecided,
       "",
       "kestrel-audit: \"" + (dir_ / "empty.json").string() +
           "\": it holds no entry at all, so nothing is checked\n"},
      {{"--release", "bulseye", "--rootfs", root, advisories("\"version\":\"9\"")},
       kUndecided,
       "",
       "kestrel-audit: the release \"bulseye\" is no Debian release, and no advisory given "
       "names it: did you mean bullseye?\n"},
      {{"--release", "mine", "--rootfs", root, advisories("\"version\":\"9\"")},
       kUndecided,
       "",
       "kestrel-audit: the release \"mine\" is no Debian release, and no advisory given names "
       "it (name it with --release)\n"},
      {{"--rootfs", root},
       kUndecided,
       "",
       "kestrel-audit: nothing to check against: give advisories files or --list; usage: "
       "kestrel-audit [--release NAME] [--json FILE] [--strict] --rootfs DIR "
       "[ADVISORIES.json ...] [--list LIST ...]\n"},
      {{"--rootfs", root, "--list"},
       kUndecided,
       "",
       "kestrel-audit: --list needs a value; usage: kestrel-audit [--release NAME] [--json "
       "FILE] [--strict] --rootfs DIR [ADVISORIES.json ...] [--list LIST ...]\n"},
      {{"--rootfs", root, "--verbose", "x"},
       kUndecided,
       "",
       "kestrel-audit: unknown option --verbose; usage: kestrel-audit [--release NAME] [--json "
       "FILE] [--strict] --rootfs DIR [ADVISORIES.json ...] [--list LIST ...]\n"},
      {{"--rootfs", dir_.string(), advisories("\"version\":\"1\"")},
       kUndecided,
       "",
       "kestrel-audit: no package database: neither \"" + dir_.string() +
           "/var/lib/dpkg/status\" nor \"" + dir_.string() + "/var/lib/dpkg/status.d\" is there\n"},
  };
  for (const auto& c : cases) {
    // The third argument tells most cases apart, as the first two are often --rootfs and its
    // directory; a case with only two falls back to the first.
    SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : c.args[0]);
    // The arguments start at the first option: Run is given no program name in front. The pointers
    // lead into the strings of the case, which outlive the call.
    std::vector<const char*> argv;
    for (const auto& a : c.args) argv.push_back(a.c_str());
    platform::StringWriter out, err;
    EXPECT_EQ(audit::Run(static_cast<int>(argv.size()), argv.data(), out, err), c.want);
    EXPECT_EQ(out.data(), c.out);
    EXPECT_EQ(err.data(), c.err);
  }

  // A bound on the number of inputs (and on their size together, past 128 MiB).
  std::vector<std::string> many = {"--rootfs", root};
  // 257 files is one more than the bound of 256. Each is readable by itself, so their number alone
  // is the reason to refuse.
  for (int i = 0; i < 257; ++i) many.push_back(advisories("\"version\":\"1\""));
  // The pointers are collected only once all the strings are in place: growing the vector moves
  // them, and a pointer taken earlier could be left dangling.
  std::vector<const char*> manyArgv;
  for (const auto& m : many) manyArgv.push_back(m.c_str());
  platform::StringWriter manyOut, manyErr;
  EXPECT_EQ(audit::Run(static_cast<int>(manyArgv.size()), manyArgv.data(), manyOut, manyErr),
            kUndecided);
  EXPECT_EQ(manyErr.data(), "kestrel-audit: more than 256 advisories files and lists\n");

  // --json is written whole beside the text, and not at all when the audit cannot decide.
  std::string json = (dir_ / "report.json").string();
  std::string a = advisories("\"version\":\"7.88.1-10+deb12u6\"");
  const char* argv[] = {"--rootfs", root.c_str(), "--json", json.c_str(), a.c_str()};
  platform::StringWriter out, err;
  // Findings do not keep the report from being written: the file must be whole although the exit
  // status is not clean.
  EXPECT_EQ(audit::Run(5, argv, out, err), kFindings);
  EXPECT_EQ(Slurp(json),
            "{\"release\":\"bookworm\",\"findings\":[{\"advisory\":\"DSA-1-1\",\"source\":"
            "\"curl\",\"package\":\"curl\",\"installed\":\"7.88.1-10+deb12u5\","
            "\"source_version\":\"7.88.1-10+deb12u5\",\"fixed\":\"7.88.1-10+deb12u6\","
            "\"verdict\":\"affected\"}],\"not_compared\":[],\"checked\":{\"packages\":1,"
            "\"advisories\":1,\"fixes\":1,\"markers\":0,\"without_id\":0}}\n");
  // The report of that run is removed, never left to be read as this one's.
  write("root/etc/os-release", "ID=debian\n");
  EXPECT_EQ(audit::Run(5, argv, out, err), kUndecided);
  // A caller that looks only at the path would otherwise take the first run's findings for the
  // second's result.
  EXPECT_FALSE(fs::exists(json));
}

}  // namespace
}  // namespace audit
