/*
 * Checks how an advisory title is taken apart and how package patterns then decide whether it
 * counts. parseTitle yields an optional id and an optional package; globMatch compares a pattern
 * with a whole name, and canMatchPackageName tells whether a well-formed name could match the
 * pattern at all. The last test joins the two halves by passing parseTitle's result to
 * packageFilter::counts, where a title without a package counts whatever the patterns are.
 */
#include "resource/dsa/title.hpp"

#include <gtest/gtest.h>

#include "resource/dsa/filter.hpp"

namespace dsa {
namespace {

// The id has to open the title, behind white space at most, and end at white space or at the
// title's end: the colon in "DSA-5678-1: openssl" leaves no id. A following word that is no
// package name, such as "Linux" or "x", costs the package but not the id.
TEST(TitleTest, IdAndPackage) {
  struct {
    std::string title, id, package;  // empty id: odd title
  } cases[] = {
      {"DSA-5678-1 openssl - security update", "DSA-5678-1", "openssl"},
      {"DSA-3804 linux - security update", "DSA-3804", "linux"},
      {"DSA-6002-1 node-sha.js - security update", "DSA-6002-1", "node-sha.js"},
      {"DSA-5356-2 sox - regression update", "DSA-5356-2", "sox"},
      {"DLA-3999-1 libxml2 - security update", "DLA-3999-1", "libxml2"},
      {"DLA-12 php7.4", "DLA-12", "php7.4"},
      {"DSA-5677-1 ruby3.1 - security update", "DSA-5677-1", "ruby3.1"},
      {"DSA-5000-1 g++-12 - security update", "DSA-5000-1", "g++-12"},
      {"DSA-5001-1 7zip - security update", "DSA-5001-1", "7zip"},
      {"  DSA-5002-1\tlinux  -  security update\n", "DSA-5002-1", "linux"},
      {"DSA-0998-12 x11", "DSA-0998-12", "x11"},
      {"DSA-123456789012345678901234-1 a1", "DSA-123456789012345678901234-1", "a1"},
      // An id without a package word: the package is absent.
      {"DSA-5679-1", "DSA-5679-1", ""},
      {"DSA-5679-1 - security update", "DSA-5679-1", ""},
      {"DSA-5679-1 Linux - security update", "DSA-5679-1", ""},
      {"DSA-5679-1 linux,xen - security update", "DSA-5679-1", ""},
      {"DSA-5679-1 x", "DSA-5679-1", ""},
      // Odd titles.
      {"", "", ""},
      {"Debian Security", "", ""},
      {"dsa-5678-1 openssl", "", ""},
      {"DSA-5678-1: openssl", "", ""},
      {"DSA-5678- openssl", "", ""},
      {"DSA--1 openssl", "", ""},
      {"DSA-5678-1-2 openssl", "", ""},
      {"DSA-56a8 openssl", "", ""},
      {"DSA-5678-1x openssl", "", ""},
      {"CVE-2024-1234 openssl", "", ""},
      {"[SECURITY] DSA-5678-1 openssl", "", ""},
      {"DSA-\xd9\xa3 openssl", "", ""},  // not an ASCII digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    advisoryTitle got = parseTitle(c.title);
    // Neither part may be set here: with no package there is nothing for a pattern to turn down,
    // which is how odd titles come to count in WhichAdvisoriesCount.
    if (c.id.empty()) {
      EXPECT_FALSE(got.id);
      EXPECT_FALSE(got.package);
      continue;
    }
    // This has to be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(got.id);
    EXPECT_EQ(got.id->text, c.id);
    EXPECT_EQ(got.package.value_or(""), c.package);
  }
}

// The pattern must cover the whole name, so "openssl" does not match "openssl1". The last row has
// no match: a matcher that tried every split at each of its thirty stars would practically never
// finish on two hundred letters.
TEST(FilterTest, Globs) {
  struct {
    std::string pattern, name;
    bool want;
  } cases[] = {
      {"openssl", "openssl", true},
      {"openssl", "openssl1", false},
      {"openssl", "OpenSSL", false},  // case matters
      {"linux*", "linux", true},
      {"linux*", "linux-signed-amd64", true},
      {"*linux", "linux", true},
      {"*-17", "openjdk-17", true},
      {"openjdk-1?", "openjdk-17", true},
      {"openjdk-1?", "openjdk-1", false},
      {"openjdk-1?", "openjdk-170", false},
      {"?", "", false},
      {"*", "", true},
      {"*", "node-sha.js", true},
      {"php*.?", "php8.2", true},
      {"php*.?", "php8.22", false},
      {"*a*b*c*", "xxaxxbxxcxx", true},
      {"*a*b*c*", "xxaxxcxxbxx", false},
      {"a*b", "a*b", true},
      {"a*b", "ab", true},
      {"*a", "*ba", true},
      {"g++*", "g++-12", true},
      {".*", ".hidden", true},
      {"a/*", "a/b/c", true},  // "/" is an ordinary character
      {"[a]", "a", false},     // only * and ? are special
      {"[a]", "[a]", true},
      {"a\\*", "a\\bc", true},
      {std::string(30, '*') + "b", std::string(200, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.name);
    EXPECT_EQ(globMatch(c.pattern, c.name), c.want);
  }
}

// This asks about names, not strings: ".*" matches ".hidden" in Globs but is turned down here,
// because no name starts with a dot. "a*" passes since the star can supply the second character,
// while "?" stands for exactly one and is too short.
TEST(FilterTest, PatternsThatCanNeverMatchAName) {
  for (std::string_view pattern :
       {"openssl", "node-sha.js", "g++-12", "0ad", "linux*", "*", "**", "??", "a*", "*+", "?."}) {
    SCOPED_TRACE(pattern);
    EXPECT_TRUE(canMatchPackageName(pattern));
  }
  // A name has two characters at least, starts with a letter or a digit, and holds only
  // lower-case letters, digits, "+", "-" and ".".
  for (std::string_view pattern : {"?", "a", "+*", "-foo", ".*", "OpenSSL", "openSSL*", "open ssl",
                                   "lib/ssl", "[a]b", "a_b", "lib\xc3\xa9", "a\tb"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(canMatchPackageName(pattern));
  }
}

// "DSA-5679-1 Less" counts under the second filter although no pattern matches it, because "Less"
// is not read as a package. "libssl" is read as one, matches neither pattern and is left out.
TEST(FilterTest, WhichAdvisoriesCount) {
  packageFilter none;
  packageFilter some({"openssl", "linux*"});
  struct {
    std::string title;
    bool want_none, want_some;
  } cases[] = {
      {"DSA-5678-1 openssl - security update", true, true},
      {"DSA-5681-1 linux - security update", true, true},
      {"DSA-5682-1 linux-signed - security update", true, true},
      {"DSA-5679-1 less - security update", true, false},
      {"DSA-5679-1 libssl - security update", true, false},
      // Odd titles count under every filter.
      {"Debian Security", true, true},
      {"", true, true},
      {"DSA-5679-1", true, true},
      {"DSA-5679-1 Less", true, true},
  };
  EXPECT_FALSE(none.filters());
  EXPECT_TRUE(some.filters());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(none.counts(parseTitle(c.title)), c.want_none);
    EXPECT_EQ(some.counts(parseTitle(c.title)), c.want_some);
  }
}

}  // namespace
}  // namespace dsa
