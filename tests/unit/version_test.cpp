#include "debian/version.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "files.hpp"

namespace debian {
namespace {

int compare(const std::string& a, const std::string& b) {
  auto va = ParseVersion(a), vb = ParseVersion(b);
  EXPECT_TRUE(va) << a;
  EXPECT_TRUE(vb) << b;
  if (!va || !vb) return 0;
  int c = CompareVersions(*va, *vb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(VersionTest, Order) {
  struct {
    std::string a, b;
    int want;
  } cases[] = {
      {"1.0", "1.0", 0},
      {"1.0", "1.0-0", 0},  // no revision orders as an empty one, and "0" as the end
      {"1.0-1", "1.0", 1},
      {"0:1.0", "1.0", 0},
      {"1:0.1", "9.9", 1},  // the epoch first
      {"1.0~rc1", "1.0", -1},
      {"1.0~~", "1.0~", -1},
      {"1.0~", "1.0", -1},
      {"1.0", "1.0a", -1},   // the end before letters
      {"1.0a", "1.0+", -1},  // letters before other characters
      {"1.0+", "1.0.", -1},  // others by their byte
      {"1.01", "1.1", 0},    // digits by value
      {"1.10", "1.9", 1},
      {"1.0000000000000000000000000001", "1.2", -1},  // longer than any integer type
      {"1.2.3-1+deb12u1", "1.2.3-1+deb12u2", -1},
      {"1.2.3-1+deb12u1", "1.2.3-1+b1", 1},
      {"3.0.11-1~deb12u2", "3.0.11-1", -1},
      {"2.38.1-5+deb12u4", "2.38.1-5+deb12u4+b1", -1},
      {"1:2.38.1-5+deb12u4", "2.38.1-5+deb12u4", 1},
      {"1.0-1-1", "1.0-1", 1},  // the last hyphen starts the revision
      {"2:1.20.11-1+deb11u5", "2:1.20.11-1+deb11u6", -1},
      {" 1.0 ", "1.0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(compare(c.a, c.b), c.want);
    EXPECT_EQ(compare(c.b, c.a), -c.want);
  }
}

TEST(VersionTest, Refused) {
  struct {
    std::string text, want;
  } cases[] = {
      {"", "invalid version \"\": it is empty"},
      {" \t", "invalid version \" \\t\": it is empty"},
      {":1.0", "invalid version \":1.0\": the epoch is not a number"},
      {"a:1.0", "invalid version \"a:1.0\": the epoch is not a number"},
      {"-1:1.0", "invalid version \"-1:1.0\": the epoch is not a number"},
      {"2147483648:1.0", "invalid version \"2147483648:1.0\": the epoch is too big"},
      {"1:", "invalid version \"1:\": the upstream version is empty"},
      {"1.0-", "invalid version \"1.0-\": the revision is empty"},
      {"-1", "invalid version \"-1\": the upstream version is empty"},
      {"1.0-a_b", "invalid version \"1.0-a_b\": the revision has an invalid character"},
      {"1.0-1:2", "invalid version \"1.0-1:2\": the epoch is not a number"},
      {"1:1.0-1:2", "invalid version \"1:1.0-1:2\": the revision has an invalid character"},
      {"a1.0", "invalid version \"a1.0\": the upstream version does not start with a digit"},
      {"1.0 2", "invalid version \"1.0 2\": the upstream version has an invalid character"},
      {"1.0/2", "invalid version \"1.0/2\": the upstream version has an invalid character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseVersion(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
  }
  auto big = ParseVersion("2147483647:1.0");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->epoch, 2147483647u);
}

// The versions of both tracker lists in tests/data and a mutation of each, in dpkg's order
// (tests/data/version/make-oracle.py wrote it with dpkg): the relation of each to the one
// before it, and those dpkg calls bad syntax.
struct oracle {
  std::vector<std::string> chain;
  std::vector<char> relation;  // relation[i]: chain[i] against chain[i - 1]
  std::vector<std::string> refused;
};

oracle readOracle() {
  oracle o;
  std::istringstream in(Fixture("version/order.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 3) continue;
    if (line[0] == '!') {
      o.refused.push_back(line.substr(2));
    } else {
      o.relation.push_back(line[0]);
      o.chain.push_back(line.substr(2));
    }
  }
  return o;
}

TEST(VersionTest, AgreesWithDpkgOnTheTrackerListsVersions) {
  oracle o = readOracle();
  ASSERT_GT(o.chain.size(), 20000u);
  std::vector<Version> parsed;
  for (const std::string& v : o.chain) {
    auto p = ParseVersion(v);
    ASSERT_TRUE(p) << p.error().message();
    parsed.push_back(*p);
  }
  for (const std::string& v : o.refused) EXPECT_FALSE(ParseVersion(v)) << v;

  // Each neighbour as dpkg has it. As both orders are total, that settles every pair; a
  // sample of pairs far apart checks that ours is one.
  std::vector<size_t> strict(o.chain.size(), 0);  // "<" steps up to i
  for (size_t i = 1; i < o.chain.size(); ++i) {
    int want = o.relation[i] == '<' ? -1 : 0;
    int got = CompareVersions(parsed[i - 1], parsed[i]);
    EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, want) << o.chain[i - 1] << " vs " << o.chain[i];
    strict[i] = strict[i - 1] + (want < 0);
  }
  std::mt19937 random(24);
  std::uniform_int_distribution<size_t> pick(0, o.chain.size() - 1);
  for (int n = 0; n < 100000; ++n) {
    size_t i = pick(random), j = pick(random);
    if (i > j) std::swap(i, j);
    int want = strict[i] == strict[j] ? 0 : -1;
    int got = CompareVersions(parsed[i], parsed[j]);
    ASSERT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, want) << o.chain[i] << " vs " << o.chain[j];
    got = CompareVersions(parsed[j], parsed[i]);
    ASSERT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, -want) << o.chain[j] << " vs " << o.chain[i];
  }
}

// The same against the dpkg on this machine, live, for pairs drawn from the oracle's
// versions: the file stays true to dpkg as it is installed here.
TEST(VersionTest, AgreesWithDpkgLive) {
  if (system("dpkg --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dpkg here";
  oracle o = readOracle();
  ASSERT_FALSE(o.chain.empty());
  std::mt19937 random(5380);
  std::uniform_int_distribution<size_t> pick(0, o.chain.size() - 1);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int n = 0; n < 200; ++n) pairs.emplace_back(o.chain[pick(random)], o.chain[pick(random)]);
  // One shell for all of them: a process per comparison, but no test harness in between.
  std::string script =
      "while read -r a b; do if dpkg --compare-versions \"$a\" lt \"$b\"; "
      "then echo '<'; elif dpkg --compare-versions \"$a\" eq \"$b\"; "
      "then echo '='; else echo '>'; fi; done";
  std::string input = std::filesystem::temp_directory_path() / "kestrel-version-pairs-XXXXXX";
  int fd = mkstemp(input.data());
  ASSERT_GE(fd, 0);
  std::string text;
  for (const auto& [a, b] : pairs) text += a + " " + b + "\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  FILE* p = popen((script + " <" + input).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  unlink(input.c_str());
  ASSERT_EQ(said.size(), pairs.size() * 2);
  for (size_t i = 0; i < pairs.size(); ++i) {
    int got = compare(pairs[i].first, pairs[i].second);
    char mine = got < 0 ? '<' : got > 0 ? '>' : '=';
    EXPECT_EQ(mine, said[2 * i]) << pairs[i].first << " vs " << pairs[i].second;
  }
}

}  // namespace
}  // namespace debian
