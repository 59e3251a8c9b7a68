/*
 * Checks how security tracker lists are read, at two levels: single lines and dates through
 * ParseTrackerLine and TrackerDay, and whole lists through ReadTrackerList and
 * ReadEveryTrackerEntry. Most list tests build a list in memory, feed it through a PieceReader at
 * several piece sizes and compare the text describe() makes of the entries with a literal, so the
 * outcome must not depend on where a read stops. A reader is used up by a read, so each call gets
 * a new one. Failures are checked by message and mostly by stage: kBody when the input breaks off
 * or the reader fails, kList when the content is refused. The last test runs the same calls over
 * the published lists and compares totals.
 */
#include "debian/tracker.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "files.hpp"
#include "piece_reader.hpp"

namespace debian {
namespace {

using platform::StringReader;

// Feeds one line at a time to the parser and compares its kind and fields. A line that misses its
// shape in one place is expected as kOther with empty fields, not as a partly filled head or
// release line.
TEST(TrackerTest, LineShapes) {
  using K = TrackerLine;
  // A head's title starts at the id and keeps inner blanks as written, so "[17 Aug 2010]
  // DSA-2092-1  lxr-cvs - ..." keeps both of them, while a trailing carriage return is dropped. A
  // release line must be indented and carry either a version or a marker in angle brackets; "1.0
  // 2.0" after the package makes it kOther, and so does a reason without parentheses. Ids between
  // braces are split at blanks and tabs and are not checked for a year or number: "CVE-1" passes.
  struct {
    std::string line;
    TrackerLine::Kind kind;
    // For kFixed the order is release, package, version, status, note, with a bar even for an
    // empty field: "stretch|foo||end-of-life|" has no version and no note.
    std::string want;  // the fields, as fields() writes them
  } cases[] = {
      {"[29 Mar 2023] DSA-5380-1 xorg-server - security update", K::kHead,
       "DSA-5380-1|29 Mar 2023|DSA-5380-1 xorg-server - security update"},
      {"[1 Apr 2005] DSA-700 foo", K::kHead, "DSA-700|1 Apr 2005|DSA-700 foo"},
      {"[16 Apr 2014] DSA-2907-1 squeeze end-of-life", K::kHead,
       "DSA-2907-1|16 Apr 2014|DSA-2907-1 squeeze end-of-life"},
      {"[15 Mar 2010] DSA-2015-1 drbd8 linux-modules-extra-2.6 - privilege escalation", K::kHead,
       "DSA-2015-1|15 Mar 2010|DSA-2015-1 drbd8 linux-modules-extra-2.6 - privilege escalation"},
      {"[17 Aug 2010] DSA-2092-1  lxr-cvs - cross-site scripting", K::kHead,
       "DSA-2092-1|17 Aug 2010|DSA-2092-1  lxr-cvs - cross-site scripting"},
      {"[01 Apr 2023] DLA-3380-1 firmware-nonfree - security update\r", K::kHead,
       "DLA-3380-1|01 Apr 2023|DLA-3380-1 firmware-nonfree - security update"},
      {"[01 Apr 2023]  DLA-3380-1", K::kHead, "DLA-3380-1|01 Apr 2023|DLA-3380-1"},
      // Odd heads: no date, no id, an indented head, no blank after the date.
      {"[bullseye] DSA-1-1 x", K::kOther, ""},
      {"[01 Apr 2023] CVE-2023-1 x", K::kOther, ""},
      {"[01 Apr 2023]DSA-1-1 x", K::kOther, ""},
      {"[01 Apr 2023 DSA-1-1 x", K::kOther, ""},
      {"[001 Apr 2023] DSA-1-1", K::kOther, ""},
      {"DSA-1-1 x - security update", K::kOther, ""},
      // CVE lines.
      {"\t{CVE-2023-1393}", K::kCves, "CVE-2023-1393"},
      {"  {CVE-2022-23824 CVE-2022-42331\tCVE-2022-42332}", K::kCves,
       "CVE-2022-23824|CVE-2022-42331|CVE-2022-42332"},
      {"\t{}", K::kCves, ""},
      {" \t{ CVE-1 }  \r", K::kCves, "CVE-1"},
      {"\t{CVE-1", K::kOther, ""},
      {"\t{CVE-1 {CVE-2}}", K::kOther, ""},
      // Release lines, with versions and markers.
      {"\t[bullseye] - xorg-server 2:1.20.11-1+deb11u6", K::kFixed,
       "bullseye|xorg-server|2:1.20.11-1+deb11u6||"},
      {"\t[wheezy] - curl  7.26.0-1+wheezy5", K::kFixed, "wheezy|curl|7.26.0-1+wheezy5||"},
      {"\t[squeeze] - tzdata 2015b-0squeeze1 \r", K::kFixed, "squeeze|tzdata|2015b-0squeeze1||"},
      {"        [sarge] - awstats 6.4-1sarge3 (bug #365910)", K::kFixed,
       "sarge|awstats|6.4-1sarge3||bug #365910"},
      {"\t[lenny] - vlc <not-affected> (Vulnerable code not present)", K::kFixed,
       "lenny|vlc||not-affected|Vulnerable code not present"},
      {"\t[stretch] - foo <end-of-life>", K::kFixed, "stretch|foo||end-of-life|"},
      {"  \t[buster] - bar <unfixed>  ", K::kFixed, "buster|bar||unfixed|"},
      {"\t[bullseye] - xorg-server", K::kOther, ""},
      {"\t[bullseye] xorg-server 1.0", K::kOther, ""},
      {"\t[] - xorg-server 1.0", K::kOther, ""},
      {"\t[bullseye] - xorg-server 1.0 2.0", K::kOther, ""},
      {"\t[bullseye] - xorg-server <not-affected", K::kOther, ""},
      {"\t[bullseye] - xorg-server <> (x)", K::kOther, ""},
      {"\t[bullseye] - xorg-server <unfixed> reason", K::kOther, ""},
      {"[bullseye] - xorg-server 1.0", K::kOther, ""},  // not indented
      // Notes and the rest.
      {"\tNOTE: see the tracker", K::kNote, ""},
      {"  NOTE:", K::kNote, ""},
      {"\tnote: lower case", K::kOther, ""},
      {"", K::kOther, ""},
      {" \t \r", K::kOther, ""},
      {"\r", K::kOther, ""},
  };
  // Flattens whichever fields belong to the line's kind into one string, so a single comparison
  // covers them and an unexpected value in any of them shows. Each branch returns a std::string
  // because the lambda's return type is deduced and must agree across branches.
  auto fields = [](const TrackerLine& l) {
    switch (l.kind) {
      case K::kHead:
        return std::string(l.id) + "|" + std::string(l.date) + "|" + std::string(l.title);
      case K::kCves: {
        std::string s;
        for (std::string_view c : l.cves) {
          if (!s.empty()) s += '|';
          s += c;
        }
        return s;
      }
      case K::kFixed:
        return std::string(l.release) + "|" + std::string(l.package) + "|" +
               std::string(l.version) + "|" + std::string(l.status) + "|" + std::string(l.note);
      // Notes and other lines give an empty string, so for these the table checks the kind alone;
      // the text of a note is not compared.
      default:
        return std::string();
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TrackerLine got = ParseTrackerLine(c.line);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(fields(got), c.want);
  }
}

// A day that is read comes back as year-month-day with the day padded to two digits: "1 Apr 2005"
// gives "2005-04-01". What cannot be read gives an empty string rather than an error. In "29 ar
// 2023" the month's three places hold "ar ", so the widths are right but no month matches, and "29
// Mar 23" fails for want of a four-digit year.
TEST(TrackerTest, TheDayOfAHead) {
  struct {
    std::string date, want;
  } cases[] = {
      {"29 Mar 2023", "2023-03-29"},
      {"1 Apr 2005", "2005-04-01"},
      {"01 Dec 1999", "1999-12-01"},
      {"31 Jan 2024", "2024-01-31"},
      {"29 Mxr 2023", ""},
      {"29 ar  2023", ""},
      {"29 Mar 23", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(TrackerDay(c.date), c.want);
  }
}

// The entries as text, one line each, sorted by key.
std::string describe(const TrackerEntries& entries) {
  // Goes through an ordered map because the iteration order of the entries is not one a literal
  // could rely on. The map holds pointers into entries, valid here because entries stays unchanged
  // for the length of the call.
  std::map<std::string, const TrackerEntry*> sorted;
  for (const auto& [key, e] : entries) sorted[key] = &e;
  std::string s;
  for (const auto& [key, e] : sorted) {
    s += key + ":";
    for (const auto& c : e->cves) s += " " + c;
    for (const auto& f : e->fixed) {
      // Version and status are joined with nothing between them, which reads well because a
      // release line has one or the other: "[buster dino-im not-affected (too old)]" comes from a
      // marker, "[sid dino-im 9]" from a version. Ids are written before release lines wherever
      // they stood in the entry.
      s += " [" + f.release + " " + f.package + " " + f.version + f.status +
           (f.note.empty() ? "" : " (" + f.note + ")") + "]";
    }
    s += "\n";
  }
  return s;
}

// The entries of a day are kept beside the wanted ones, and the heads of those kept given
// in the list's order, each once; a head of the day that cannot be read is no entry of it.
TEST(TrackerTest, TheEntriesOfADay) {
  // Five heads, each probing one rule: the first and third are of the day, the second is another
  // day's but wanted, the fourth repeats DSA-5380-1 and must add neither a head nor CVE-9, and the
  // fifth has an id that cannot be read, so CVE-3 must end up in no entry.
  StringReader list(
      "[29 Mar 2023] DSA-5380-1 xorg-server - security update\n\t{CVE-1}\n"
      "[28 Mar 2023] DSA-5379-1 dino-im - security update\n\t{CVE-2}\n"
      "[29 Mar 2023] DSA-5378-1 xen - security update\n\t[bullseye] - xen 4.14.5\n"
      "[29 Mar 2023] DSA-5380-1 xorg-server - again\n\t{CVE-9}\n"
      "[29 Mar 2023] CVE-2023-1 x\n\t{CVE-3}\n");
  std::vector<TrackerHead> heads;
  auto got = ReadTrackerList(list, {"DSA-5379-1"}, "2023-03-29", &heads);
  // ASSERT rather than EXPECT, because the lines below take the value out of got, which holds an
  // error instead if the read failed. The same holds for the other reads in these tests.
  ASSERT_TRUE(got.has_value()) << got.error().message();
  std::string kept;
  for (const TrackerHead& h : heads) {
    // Marks heads kept for their day, so an entry kept because it was wanted can be told from one
    // kept for its date. The title is the head's text from the id on, hence the id twice in each
    // expected line.
    kept += h.key + (h.of_day ? " (the day) " : " ") + h.title + "\n";
  }
  EXPECT_EQ(kept,
            "DSA-5380-1 (the day) DSA-5380-1 xorg-server - security update\n"
            "DSA-5379-1 DSA-5379-1 dino-im - security update\n"
            "DSA-5378-1 (the day) DSA-5378-1 xen - security update\n");
  EXPECT_EQ(describe(*got),
            "DSA-5378-1: [bullseye xen 4.14.5]\nDSA-5379-1: CVE-2\nDSA-5380-1: CVE-1\n");
}

TEST(TrackerTest, KeepsTheWantedEntriesInAnyPieces) {
  const std::string list =
      "[29 Mar 2023] DSA-5380-1 xorg-server - security update\n"
      "\t{CVE-2023-1393}\n"
      "\t[bullseye] - xorg-server 2:1.20.11-1+deb11u6\n"
      "\tNOTE: a note\n"
      "[27 Mar 2023] DSA-5379-1 dino-im - security update\r\n"
      "  {CVE-1 CVE-2}\r\n"
      "  {CVE-3}\r\n"
      "    [bullseye] - dino-im 0.2.0-3+deb11u1\r\n"
      "\t[buster] - dino-im <not-affected> (too old)\r\n"
      "\r\n"
      "\t[sid] - dino-im 9\r\n"
      "[bullseye] - a line that begins as a head does\n"  // ends the entry
      "\t[sid] - dino-im 10\n"
      "[01 Jan 2020] DSA-5379-1 dino-im - listed again\n"  // the first entry wins
      "\t{CVE-9}\n"
      "[14 Feb 2007] DSA-1260 imagemagick\n"  // a key without a revision is revision 1
      "\t{}\n"
      "[25 Mar 2023] DSA-5378-1 xen - security update\n"
      "\t{CVE-2022-23824}\n"
      "\t[bullseye] - xen 4.14.5+94-ge49571868d-1\n";
  // In describe()'s order, by key. DSA-1260-1 is there with nothing after it, since a wanted head
  // makes an entry even if its braces are empty; DSA-5379-1 keeps "sid 9" from before the bracket
  // line at the margin but not "sid 10" from after it.
  const std::string want =
      "DSA-1260-1:\n"
      "DSA-5378-1: CVE-2022-23824 [bullseye xen 4.14.5+94-ge49571868d-1]\n"
      "DSA-5379-1: CVE-1 CVE-2 CVE-3 [bullseye dino-im 0.2.0-3+deb11u1] [buster dino-im "
      "not-affected (too old)] [sid dino-im 9]\n";
  // One-byte pieces split every line feed pair and every id; 1 << 20 is larger than the list,
  // which then fits in one piece.
  for (size_t piece : {1, 2, 7, 64, 1 << 20}) {
    SCOPED_TRACE(piece);
    PieceReader in(list, piece);
    // DSA-9999-1 is wanted but not listed: it is simply absent from the result and does not fail
    // the read.
    auto got = ReadTrackerList(in, {"DSA-5379-1", "DSA-1260-1", "DSA-5378-1", "DSA-9999-1"});
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(describe(*got), want);
    PieceReader again(list, piece);
    auto every = ReadEveryTrackerEntry(again);
    ASSERT_TRUE(every.has_value()) << every.error().message();
    // DSA-5380-1 is the one entry not wanted above. Its key sorts after the others, which is why
    // its text can be appended to want.
    EXPECT_EQ(describe(*every),
              want + "DSA-5380-1: CVE-2023-1393 [bullseye xorg-server 2:1.20.11-1+deb11u6]\n");
    // Handed over one by one, in the list's order, the same entries.
    PieceReader handed(list, piece);
    TrackerEntries copies;
    std::string order;
    // The callback records the keys in the order they arrive and returns a default Status, meaning
    // carry on. Since order is appended to on every call, an entry handed over twice would show
    // there even though try_emplace keeps just the first copy.
    auto read = ReadEveryTrackerEntry(handed, [&](const std::string& key, const TrackerEntry& e) {
      order += key + " ";
      copies.try_emplace(key, e);
      return platform::Status();
    });
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(order, "DSA-5380-1 DSA-5379-1 DSA-1260-1 DSA-5378-1 ");
    EXPECT_EQ(describe(copies), describe(*every));
  }
}

// The lines of an entry whose head cannot be read are nobody's: never another advisory's.
TEST(TrackerTest, ALineAtTheMarginThatBeginsWithABracketEndsAnEntry) {
  // Four ways a bracketed margin line fails to be a head: a month written out, a letter after the
  // revision, a release in place of the date, and a well-formed head that is longer than
  // kMaxTrackerLine. In each case the lines after it must not be added to DSA-5380-1.
  struct {
    std::string line;
  } cases[] = {
      {"[28 March 2023] DSA-5379-1 foo - security update"},
      {"[28 Mar 2023] DSA-5379-1a foo - security update"},
      {"[bullseye] - foo 9.9"},
      {"[28 Mar 2023] DSA-5379-1 foo " + std::string(kMaxTrackerLine, 'x')},
  };
  for (const auto& c : cases) {
    // Trimmed because the last case is longer than kMaxTrackerLine and would flood the output of a
    // failure.
    SCOPED_TRACE(c.line.substr(0, 60));
    const std::string list =
        "[29 Mar 2023] DSA-5380-1 xorg-server - security update\n"
        "\t{CVE-2023-1393}\n"
        "\t[bullseye] - xorg-server 2:1.20.11-1+deb11u6\n" +
        c.line + "\n\t{CVE-9999-0001}\n\t[bullseye] - foo 9.9\n";
    // 1 << 22 is 4194304 bytes, enough for the whole list even with the overlong line, since
    // kMaxTrackerLine is below 1200000, as the long-line test asserts. The boundaries of the other
    // sizes fall inside lines.
    for (size_t piece : {1, 1 << 16, 1 << 22}) {
      SCOPED_TRACE(piece);
      PieceReader in(list, piece);
      // DSA-5379-1 is wanted too, although no case should produce it: if a malformed or overlong
      // head were accepted, its entry would appear in the result and the comparison would fail.
      auto got = ReadTrackerList(in, {"DSA-5380-1", "DSA-5379-1"});
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(describe(*got),
                "DSA-5380-1: CVE-2023-1393 [bullseye xorg-server 2:1.20.11-1+deb11u6]\n");
    }
  }
}

// What the list's keepers write between the lines of an entry, at the margin or blank, in
// LF and in CRLF lists: passed over, and the entry goes on after it.
TEST(TrackerTest, MarginLinesThatAreNoHeadEndNothing) {
  struct {
    std::string line;
  } cases[] = {
      {"begin claimed by jmm"},
      {"end claimed by jmm"},
      {"NOTE: at the margin"},
      {"-- a comment"},
      {"DSA-5379-1 foo - security update"},
      {""},
      {"   "},
      {std::string(kMaxTrackerLine, 'x')},
  };
  for (const auto& c : cases) {
    for (std::string eol : {"\n", "\r\n"}) {
      SCOPED_TRACE(c.line.substr(0, 60) + (eol.size() == 2 ? " (CRLF)" : ""));
      // The line under test stands between the ids and the release lines. Were it to end the
      // entry, both release lines would be missing from the result while the id remained.
      const std::string list = "[29 Mar 2023] DSA-5380-1 xorg-server - security update" + eol +
                               "\t{CVE-2023-1393}" + eol + c.line + eol +
                               "\t[bullseye] - xorg-server 2:1.20.11-1+deb11u6" + eol +
                               "\t[sid] - xorg-server <not-affected> (fixed before)" + eol;
      for (size_t piece : {1, 1 << 16, 1 << 22}) {
        SCOPED_TRACE(piece);
        PieceReader in(list, piece);
        auto got = ReadTrackerList(in, {"DSA-5380-1"});
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(describe(*got),
                  "DSA-5380-1: CVE-2023-1393 [bullseye xorg-server 2:1.20.11-1+deb11u6] [sid "
                  "xorg-server not-affected (fixed before)]\n");
      }
    }
  }
}

// Cut short anywhere but at a line's end, a list is refused: what was read of it would pass
// for the whole (a version cut to "2:1.20.1", a head cut to the id of an older advisory).
TEST(TrackerTest, AListCutShortIsRefused) {
  const std::string list =
      "[29 Mar 2023] DSA-5380-1 xorg-server - security update\r\n"
      "\t{CVE-2023-1393}\r\n"
      "\t[bullseye] - xorg-server 2:1.20.11-1+deb11u6\r\n"
      "[27 Mar 2023] DSA-5379-1 dino-im - security update\r\n";
  // Each cut leaves a last line that still parses or nearly does: a shorter version, the id
  // DSA-537 in place of DSA-5379-1, a carriage return whose line feed is gone, and a complete head
  // without its line ending. The third shows that "\\r" alone does not end a line.
  for (std::string cut : {"2:1.20.1", "[27 Mar 2023] DSA-537", "deb11u6\r", "update"}) {
    SCOPED_TRACE(cut);
    // Ends right after the last occurrence of cut. Searching from the back matters for "update",
    // which stands in both heads: the first occurrence would cut the list at line one.
    std::string_view body(list.data(), list.rfind(cut) + cut.size());
    for (size_t piece : {1, 7, 1 << 16}) {
      SCOPED_TRACE(piece);
      PieceReader in(body, piece);
      // DSA-537-1 is the key the shortened head would get, so it is wanted here to make sure that
      // such an entry leads to the error and not to a result.
      auto got = ReadTrackerList(in, {"DSA-5380-1", "DSA-537-1"});
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().stage, TrackerListError::kBody);
      EXPECT_EQ(got.error().message(), "the list was cut short: its last line has no line feed");
    }
  }
  // Cut at a line's end, it cannot be told from a shorter list.
  PieceReader in(std::string_view(list).substr(0, list.find("[27")), 5);
  auto got = ReadTrackerList(in, {"DSA-5380-1"});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(describe(*got),
            "DSA-5380-1: CVE-2023-1393 [bullseye xorg-server 2:1.20.11-1+deb11u6]\n");
}

TEST(TrackerTest, AByteOrderMarkBeforeTheFirstHead) {
  const std::string list = "\xEF\xBB\xBF[29 Mar 2023] DSA-5380-1 xorg-server\n\t{CVE-1}\n";
  // Pieces of 1 and 2 bytes split the three-byte mark over several reads, so it has to be
  // recognised across them. If it were left in place, the first line would not begin with a
  // bracket and its entry would be lost.
  for (size_t piece : {1, 2, 64}) {
    SCOPED_TRACE(piece);
    PieceReader in(list, piece);
    auto got = ReadTrackerList(in, {"DSA-5380-1"});
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(describe(*got), "DSA-5380-1: CVE-1\n");
  }
}

// A body without a single head is an error, the empty one included, so it cannot pass for a list
// that lacks the wanted entry. The last case also has no final line feed, yet kList is expected:
// having no head takes precedence over being cut short.
TEST(TrackerTest, WhatIsNoList) {
  struct {
    std::string body;
  } cases[] = {
      {""},
      {"<!DOCTYPE html>\n<html><body>Sign in</body></html>\n"},
      {"\t{CVE-1}\n\t[bullseye] - x 1\n"},
      {"[bullseye] - xorg-server 1.0\n"},
      {"<html><body>Sign in</body></html>"},  // no line feed either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    StringReader in(c.body);
    auto got = ReadTrackerList(in, {"DSA-1-1"});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().stage, TrackerListError::kList);
    EXPECT_EQ(got.error().message(), "not a tracker list: no line starts an advisory's entry");
  }
}

// A line past the bound is read whole in a wanted entry, and passed over in any other.
TEST(TrackerTest, ALongLineOfAWantedEntryIsReadWhole) {
  std::string cves, want;
  for (int i = 0; i < 80000; ++i) {
    // Each round adds 15 bytes: a blank, "CVE-2023-" and five digits, from 10000 to 89999. The
    // 80000 rounds make 1200000 bytes, and the 15 taken from the end are the blank and id just
    // added, the form in which describe() writes them.
    cves += " CVE-2023-" + std::to_string(10000 + i);
    want += cves.substr(cves.size() - 15);
  }
  ASSERT_GT(cves.size(), kMaxTrackerLine);
  // The first entry has an overlong id line and the third an overlong release line, its version
  // alone being kMaxTrackerLine bytes. The second is not wanted; its long line must not disturb
  // where the third begins.
  std::string list = "[01 Apr 2023] DSA-1-1 a\n\t{" + cves + "}\n\t[sid] - a 1\n" +
                     "[01 Apr 2023] DSA-2-1 b\n\t{" + cves + "}\n\t[sid] - b 1\n" +
                     "[01 Apr 2023] DSA-3-1 c\n  [sid] - c " + std::string(kMaxTrackerLine, '1') +
                     "\n";
  for (size_t piece : {1000, 1 << 16, 1 << 22}) {
    SCOPED_TRACE(piece);
    PieceReader in(list, piece);
    auto got = ReadTrackerList(in, {"DSA-1-1", "DSA-3-1"});
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(describe(*got), "DSA-1-1:" + want + " [sid a 1]\nDSA-3-1: [sid c " +
                                  std::string(kMaxTrackerLine, '1') + "]\n");
  }
}

// The wanted entries hold at most kMaxTrackerDetails, counted as their lines' bytes and
// kTrackerWordCost for each word: past it the read fails, naming the line and the entry that
// took it there, however the bytes are shaped and whether or not the line has ended. Entries
// nobody wants count nothing.
TEST(TrackerTest, WhatTheWantedEntriesHoldIsBounded) {
  const std::string head1 = "[01 Apr 2023] DSA-1-1 a\n", head2 = "[01 Apr 2023] DSA-2-1 b\n";
  // The line feed is not counted, hence the - 1: 23 bytes for "[01 Apr 2023] DSA-1-1 a". The date
  // makes three words, the id and the package one each.
  const size_t head_cost = head1.size() - 1 + 5 * kTrackerWordCost;  // five words
  // The longest CVE line of one id that fits after head1, and the number of short release
  // lines that do.
  const size_t id = kMaxTrackerDetails - head_cost - (3 + kTrackerWordCost);
  const std::string release = "\t[a] - b c\n";
  // A release line costs 10 bytes without its line feed, plus four words: "[a]", "-", "b" and "c".
  // The division rounds down, so this many fit and one more does not.
  const size_t releases =
      (kMaxTrackerDetails - head_cost) / (release.size() - 1 + 4 * kTrackerWordCost);
  auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  auto past = [](size_t line, std::string_view key) {
    return "line " + std::to_string(line) + " of the list (the entry of " + std::string(key) +
           ") takes the wanted entries past their bound of 16 MiB";
  };
  const size_t half_ids = (kMaxTrackerDetails / 2) / (2 + kTrackerWordCost);
  const std::string half = "\t{" + repeat("a ", half_ids) + "}\n";
  // What was kept, entry by entry.
  auto sizes = [](const TrackerEntries& entries) {
    std::map<std::string, std::string> sorted;
    for (const auto& [key, e] : entries) {
      size_t bytes = 0;
      for (const auto& c : e.cves) bytes += c.size();
      sorted[key] = std::to_string(e.cves.size()) + " ids of " + std::to_string(bytes) +
                    " bytes, " + std::to_string(e.fixed.size()) + " fixed";
    }
    std::string s;
    for (const auto& [key, what] : sorted) s += key + ": " + what + "\n";
    return s;
  };
  // The one-letter case has only a quarter of the bound in bytes, two for each of
  // kMaxTrackerDetails / 8 ids, and fails through the cost of its words. The line that never ends
  // must be refused for its size, not reported as a cut list. The last two cases use the same list
  // and differ in what is wanted, which shows that DSA-1-1 costs nothing when it is passed over.
  struct {
    std::string name, list;
    std::unordered_set<std::string> wanted;
    std::string want;  // the sizes kept, or the error
  } cases[] = {
      {"one id that just fits",
       head1 + "\t{" + std::string(id, 'a') + "}\n",
       {"DSA-1-1"},
       "DSA-1-1: 1 ids of " + std::to_string(id) + " bytes, 0 fixed\n"},
      {"one byte more",
       head1 + "\t{" + std::string(id + 1, 'a') + "}\n",
       {"DSA-1-1"},
       past(2, "DSA-1-1")},
      {"a line past the bound that never ends",
       head1 + "\t{" + std::string(kMaxTrackerDetails, 'a'),
       {"DSA-1-1"},
       past(2, "DSA-1-1")},
      {"one-letter ids",
       head1 + "\t{" + repeat("a ", kMaxTrackerDetails / 8) + "}\n",
       {"DSA-1-1"},
       past(2, "DSA-1-1")},
      {"release lines that just fit",
       head1 + repeat(release, releases),
       {"DSA-1-1"},
       "DSA-1-1: 0 ids of 0 bytes, " + std::to_string(releases) + " fixed\n"},
      {"one release line more",
       head1 + repeat(release, releases + 1),
       {"DSA-1-1"},
       past(releases + 2, "DSA-1-1")},
      {"two wanted entries of half each",
       head1 + half + head2 + half,
       {"DSA-1-1", "DSA-2-1"},
       past(4, "DSA-2-1")},
      {"the same, one of them wanted",
       head1 + half + head2 + half,
       {"DSA-2-1"},
       "DSA-2-1: " + std::to_string(half_ids) + " ids of " + std::to_string(half_ids) +
           " bytes, 0 fixed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PieceReader in(c.list, 1 << 16);
    auto got = ReadTrackerList(in, c.wanted);
    // The expected text also selects the branch: errors start with "line ", while the sizes start
    // with an advisory's key.
    if (!c.want.starts_with("line ")) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(sizes(*got), c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().stage, TrackerListError::kList);
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

// Every line of a wanted entry becomes JSON text: one that is not UTF-8 fails the read,
// naming the line and the advisory. Other entries' lines are not looked at.
TEST(TrackerTest, ALineOfAWantedEntryThatIsNotUtf8) {
  // Columns count bytes from 1, a tab being one: in "\\tNOTE: " the tab is column 1 and the blank
  // column 7, so the bad byte is at 8. The one named is the first byte of the bad sequence, be it
  // an overlong form, a surrogate or, in the last case, a three-byte character broken off before
  // the carriage return. Notes are checked too, though they add nothing to the entry's ids or
  // release lines.
  struct {
    std::string line, message;
  } cases[] = {
      {"\t[bullseye] - xorg-server 2:1.20.11-1+deb11u6 (\xFF)",
       "line 3 of the list (the entry of DSA-5380-1) is not UTF-8: invalid byte \\xff at column "
       "48"},
      {"\t{CVE-2023-1393 CVE-\xC0\xAF}",
       "line 3 of the list (the entry of DSA-5380-1) is not UTF-8: invalid byte \\xc0 at column "
       "21"},
      {"\tNOTE: \xED\xA0\x80 a surrogate",
       "line 3 of the list (the entry of DSA-5380-1) is not UTF-8: invalid byte \\xed at column "
       "8"},
      {"  \tNOTE: cut \xE2\x82\r",
       "line 3 of the list (the entry of DSA-5380-1) is not UTF-8: invalid byte \\xe2 at column "
       "14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string list =
        "[29 Mar 2023] DSA-5380-1 xorg-server - security update\n"
        "\t{CVE-2023-1393}\n" +
        c.line + "\n";
    for (size_t piece : {1, 1 << 16}) {
      PieceReader in(list, piece);
      auto got = ReadTrackerList(in, {"DSA-5380-1"});
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().stage, TrackerListError::kList);
      EXPECT_EQ(got.error().message(), c.message);
      PieceReader other(list, piece);
      // The same bytes in an entry nobody wants: the read succeeds, with no entry found, because
      // the list does have a head.
      EXPECT_TRUE(ReadTrackerList(other, {"DSA-1-1"}).has_value());
      PieceReader every(list, piece);  // every entry is a wanted one
      auto all = ReadEveryTrackerEntry(every);
      ASSERT_FALSE(all.has_value());
      EXPECT_EQ(all.error().message(), c.message);
      PieceReader handed(list, piece);
      // The callback form has to fail with the same message as the two forms that return the
      // entries.
      auto read = ReadEveryTrackerEntry(
          handed, [](const std::string&, const TrackerEntry&) { return platform::Status(); });
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message(), c.message);
    }
  }
  // A head with a byte order mark before it, and a head that is not UTF-8 past its id.
  PieceReader in("\xEF\xBB\xBF[29 Mar 2023] DSA-5380-1 \xFE\n", 3);
  auto got = ReadTrackerList(in, {"DSA-5380-1"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "line 1 of the list (the entry of DSA-5380-1) is not UTF-8: invalid byte \\xfe at "
            "column 29");
  // UTF-8 beyond ASCII is text like any other.
  PieceReader fine(
      "[29 Mar 2023] DSA-5380-1 x\n\t[sid] - x <not-affected> (caf\xC3\xA9 \xF0\x9F\x90\x9B)\n", 4);
  got = ReadTrackerList(fine, {"DSA-5380-1"});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(describe(*got), "DSA-5380-1: [sid x not-affected (caf\xC3\xA9 \xF0\x9F\x90\x9B)]\n");
}

// Delivers one complete head on the first read and fails on each later one, so the failure comes
// after the reader has something to show for its work.
class FailingReader : public platform::Reader {
 public:
  platform::Result<size_t> Read(char* buf, size_t size) override {
    if (sent_) return platform::Fail("connection reset");
    sent_ = true;
    std::string_view head = "[01 Apr 2023] DSA-1-1 a\n";
    // Never writes more than the caller's buffer holds. With a buffer shorter than the head the
    // rest is not delivered later, since sent_ is already set.
    size_t n = std::min(size, head.size());
    std::copy_n(head.data(), n, buf);
    return n;
  }

 private:
  bool sent_ = false;
};

// The wanted head arrived whole, yet no partial result is returned: the reader's own message comes
// through unchanged, under the stage for trouble with the body.
TEST(TrackerTest, AFailedReadIsTheFailure) {
  FailingReader in;
  auto got = ReadTrackerList(in, {"DSA-1-1"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().stage, TrackerListError::kBody);
  EXPECT_EQ(got.error().message(), "connection reset");
}

// The lists as published, read whole: every line of the form of a head is one, and the
// shapes add up to the counts made from the files with grep; a few entries as listed.
TEST(TrackerTest, ThePublishedLists) {
  struct {
    std::string file;
    // Line counts by kind. The markers are a part of fixed, not an addition to it: release lines
    // with a status such as not-affected instead of a version.
    size_t heads, cves, fixed, markers;
    std::unordered_set<std::string> wanted;
    std::string want;
  } cases[] = {
      {"tracker-dsa-list-2023-03-29.txt",
       5406,
       5257,
       6988,
       62,
       {"DSA-5380-1", "DSA-2218-1", "DSA-1304-1", "DSA-4205-1", "DSA-5371-1"},
       "DSA-1304-1: CVE-2005-4811 CVE-2006-4814 CVE-2006-4623 CVE-2006-5753 CVE-2006-5754 "
       "CVE-2006-5757 CVE-2006-6053 CVE-2006-6056 CVE-2006-6060 CVE-2006-6106 CVE-2006-6535 "
       "CVE-2007-0958 CVE-2007-1357 CVE-2007-1592 [sarge kernel-source-2.6.8 2.6.8-16sarge7]\n"
       "DSA-2218-1: CVE-2011-1684 [lenny vlc not-affected (Vulnerable code not present)] "
       "[squeeze vlc 1.1.3-1squeeze5]\n"
       "DSA-4205-1:\n"
       "DSA-5371-1: CVE-2023-1213 CVE-2023-1214 CVE-2023-1215 CVE-2023-1216 CVE-2023-1217 "
       "CVE-2023-1218 CVE-2023-1219 CVE-2023-1220 CVE-2023-1221 CVE-2023-1222 CVE-2023-1223 "
       "CVE-2023-1224 CVE-2023-1225 CVE-2023-1226 CVE-2023-1227 CVE-2023-1228 CVE-2023-1229 "
       "CVE-2023-1230 CVE-2023-1231 CVE-2023-1232 CVE-2023-1233 CVE-2023-1234 CVE-2023-1235 "
       "CVE-2023-1236 [bullseye chromium 111.0.5563.64-1~deb11u1]\n"
       "DSA-5380-1: CVE-2023-1393 [bullseye xorg-server 2:1.20.11-1+deb11u6]\n"},
      {"tracker-dla-list-2023-04-01.txt",
       3534,
       3226,
       3535,
       1,
       {"DLA-3380-1", "DLA-3376-1", "DLA-1-1"},
       "DLA-1-1: CVE-2014-3466 [squeeze gnutls26 2.8.6-1+squeeze4]\n"
       "DLA-3376-1: CVE-2019-6245 CVE-2019-6247 CVE-2021-44960 [buster svgpp "
       "1.2.3+dfsg1-6+deb10u1]\n"
       "DLA-3380-1: CVE-2020-12362 CVE-2020-12363 CVE-2020-12364 CVE-2020-24586 CVE-2020-24587 "
       "CVE-2020-24588 CVE-2021-23168 CVE-2021-23223 CVE-2021-37409 CVE-2021-44545 "
       "CVE-2022-21181 [buster firmware-nonfree 20190114+really20220913-0+deb10u1]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string list = Fixture(c.file);
    ASSERT_FALSE(list.empty());
    size_t heads = 0, cves = 0, fixed = 0, markers = 0;
    std::unordered_set<std::string> keys;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
      TrackerLine l = ParseTrackerLine(line);
      heads += l.kind == TrackerLine::kHead;
      // The set holds keys, not ids, so "DSA-1260" and "DSA-1260-1" would count once, as would an
      // advisory listed twice. That makes its size the number of entries to expect below, which
      // may be smaller than the number of heads.
      if (l.kind == TrackerLine::kHead) keys.insert(TrackerKey(l.id));
      cves += l.kind == TrackerLine::kCves;
      fixed += l.kind == TrackerLine::kFixed;
      markers += l.kind == TrackerLine::kFixed && !l.status.empty();
      // Lists the offending line itself if a bracket at the margin is not read as a head; such a
      // line would end the entry before it and leave the lines after it to nobody.
      if (line.starts_with('[')) {
        EXPECT_EQ(l.kind, TrackerLine::kHead) << line;
      }
    }
    EXPECT_EQ(heads, c.heads);
    EXPECT_EQ(cves, c.cves);
    EXPECT_EQ(fixed, c.fixed);
    EXPECT_EQ(markers, c.markers);
    StringReader in(list);
    // DSA-4205-1 is expected with nothing after its key: a head without ids or release lines still
    // makes an entry.
    auto got = ReadTrackerList(in, c.wanted);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(describe(*got), c.want);
    // Every entry: one for each key that heads an entry, the same as when wanted.
    StringReader again(list);
    auto every = ReadEveryTrackerEntry(again);
    ASSERT_TRUE(every.has_value()) << every.error().message();
    EXPECT_EQ(every->size(), keys.size());
    TrackerEntries some;
    for (const auto& key : c.wanted) {
      // A key that is missing is skipped rather than dereferenced, and then shows as a difference
      // in the comparison below.
      if (auto it = every->find(key); it != every->end()) some.insert(*it);
    }
    EXPECT_EQ(describe(some), c.want);
  }
}

}  // namespace
}  // namespace debian
