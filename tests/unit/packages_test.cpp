#include "debian/packages.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "files.hpp"
#include "scratch_dir.hpp"

namespace debian {
namespace {

namespace fs = std::filesystem;

std::string describe(const std::vector<InstalledPackage>& got) {
  std::string s;
  for (const auto& p : got) {
    s +=
        p.package + " " + p.version + " " + p.state + " " + p.source + " " + p.source_version + ";";
  }
  return s;
}

TEST(PackagesTest, Stanzas) {
  struct {
    std::string text, want;
  } cases[] = {
      // Source as dpkg derives it: absent, a name, a name and version.
      {"Package: bash\nStatus: install ok installed\nVersion: 5.2.15-2+b2\n"
       "Description: shell\n more\n .\n\n"
       "Package: bsdutils\nStatus: install ok installed\nVersion: 1:2.38.1-5+deb12u4\n"
       "Source: util-linux (2.38.1-5+deb12u4)\n\n"
       "Package: libssl3\nStatus: install ok installed\nSource: openssl\nVersion: "
       "3.0.15-1~deb12u1\n",
       "bash 5.2.15-2+b2 installed bash 5.2.15-2+b2;"
       "bsdutils 1:2.38.1-5+deb12u4 installed util-linux 2.38.1-5+deb12u4;"
       "libssl3 3.0.15-1~deb12u1 installed openssl 3.0.15-1~deb12u1;"},
      // Only those with files on disk; rc and not-installed ones are not, and need no Version.
      {"Package: a\nStatus: deinstall ok config-files\nVersion: 1\n\n"
       "Package: b\nStatus: purge ok not-installed\n\n"
       "Package: c\nStatus: install reinstreq half-installed\nVersion: 1\n\n"
       "Package: d\nStatus: install ok unpacked\nVersion: 1\n\n"
       "Package: e\nStatus: install ok half-configured\nVersion: 1\n\n"
       "Package: f\nStatus: install ok triggers-awaited\nVersion: 1\n\n"
       "Package: g\nStatus: install ok triggers-pending\nVersion: 1\n",
       "c 1 half-installed c 1;d 1 unpacked d 1;e 1 half-configured e 1;"
       "f 1 triggers-awaited f 1;g 1 triggers-pending g 1;"},
      // CRLF, several blank lines, field names in any case, no last line feed.
      {"\n\npackage: x\r\nSTATUS: install ok installed\r\nversion: 2\r\n\r\n\r\n",
       "x 2 installed x 2;"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseStatus(c.text, "status", true);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(describe(*got), c.want);
  }
}

TEST(PackagesTest, Refused) {
  struct {
    std::string text, want;
  } cases[] = {
      {"Package: a\nStatus: install ok installed\n",
       "status: the stanza at line 1 (a) is installed but has no Version"},
      {"Status: install ok installed\nVersion: 1\n",
       "status: the stanza at line 1 has no Package field"},
      {"Package: a\nVersion: 1\n", "status: the stanza at line 1 (a) has no Status field"},
      {"Package: a\nStatus: install ok\nVersion: 1\n",
       "status: the stanza at line 1 (a) has a Status that is not \"WANT FLAG STATE\": \"install "
       "ok\""},
      {"\nPackage: a\nStatus: install ok gone\nVersion: 1\n",
       "status: the stanza at line 2 (a) has a Status that is not \"WANT FLAG STATE\": \"install "
       "ok gone\""},
      {"Package: a\nStatus: install ok installed\nVersion: x1\n",
       "status: the stanza at line 1 (a) has invalid version \"x1\": the upstream version does not "
       "start with a digit"},
      {"Package: a\nStatus: install ok installed\nVersion: 1\nSource: b (2\n",
       "status: the stanza at line 1 (a) has a Source that is not \"name\" or \"name (version)\": "
       "\"b (2\""},
      {"Package: a\nStatus: install ok installed\nVersion: 1\nSource: b ()\n",
       "status: the stanza at line 1 (a) has a Source that is not \"name\" or \"name (version)\": "
       "\"b ()\""},
      {"Package: a\nStatus: install ok installed\nVersion: 1\nSource: b (1:)\n",
       "status: the stanza at line 1 (a) has a source invalid version \"1:\": the upstream version "
       "is empty"},
      {" continued\n", "status: line 1 continues no field: \" continued\""},
      {"Package: a\n<html>\n", "status: line 2 is not a field: \"<html>\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseStatus(c.text, "status", true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
  }
  // status.d: no Status is installed.
  auto got = ParseStatus("Package: base-files\nVersion: 12.4+deb12u5\n", "f", false);
  ASSERT_TRUE(got);
  EXPECT_EQ(describe(*got), "base-files 12.4+deb12u5 installed base-files 12.4+deb12u5;");
}

// What dpkg-query derives from this machine's database is what we read of it.
TEST(PackagesTest, AgreesWithDpkgQuery) {
  std::string status = Slurp("/var/lib/dpkg/status");
  if (status.empty()) GTEST_SKIP() << "no /var/lib/dpkg/status here";
  FILE* p = popen(
      "dpkg-query -W -f '${db:Status-Abbrev} ${Package} ${Version} "
      "${source:Package} ${source:Version}\\n' 2>/dev/null",
      "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
  if (pclose(p) != 0) GTEST_SKIP() << "no dpkg-query here";
  std::vector<std::string> want;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    // The abbreviation's second letter is the state: those with files on disk.
    if (line.size() > 4 && std::string_view("HUFWti").find(line[1]) != std::string::npos) {
      want.push_back(line.substr(4));
    }
  }
  auto got = ParseStatus(status, "status", true);
  ASSERT_TRUE(got) << got.error().message();
  std::vector<std::string> mine;
  for (const auto& i : *got) {
    mine.push_back(i.package + " " + i.version + " " + i.source + " " + i.source_version);
  }
  std::sort(want.begin(), want.end());
  std::sort(mine.begin(), mine.end());
  ASSERT_GT(want.size(), 50u);
  EXPECT_EQ(mine, want);
}

class PackageDatabaseTest : public ScratchDirTest {
 protected:
  void write(const std::string& path, const std::string& text) {
    fs::create_directories((dir_ / path).parent_path());
    std::ofstream(dir_ / path) << text;
  }
  platform::Result<PackageDatabase> read() {
    auto root = RootFs::Open(dir_.string());
    if (!root) return platform::Propagate(root);
    return ReadPackageDatabase(*root);
  }
};

TEST_F(PackageDatabaseTest, StatusFileFirstThenStatusD) {
  write("var/lib/dpkg/status.d/libc6", "Package: libc6\nVersion: 2.36-9+deb12u7\n");
  write("var/lib/dpkg/status.d/libc6.md5sums", "0123  usr/lib/libc.so.6\n");
  write("var/lib/dpkg/status.d/tzdata", "Package: tzdata\nVersion: 2024a-0+deb12u1\n");
  auto got = read();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->where, dir_.string() + "/var/lib/dpkg/status.d");
  EXPECT_EQ(describe(got->installed),
            "libc6 2.36-9+deb12u7 installed libc6 2.36-9+deb12u7;"
            "tzdata 2024a-0+deb12u1 installed tzdata 2024a-0+deb12u1;");

  write("var/lib/dpkg/status", "Package: dash\nStatus: install ok installed\nVersion: 0.5.12-2\n");
  got = read();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(describe(got->installed), "dash 0.5.12-2 installed dash 0.5.12-2;");
}

TEST_F(PackageDatabaseTest, Failures) {
  std::string root = dir_.string();
  auto got = read();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "no package database: neither \"" + root +
                                       "/var/lib/dpkg/status\" nor \"" + root +
                                       "/var/lib/dpkg/status.d\" is there");

  fs::create_directories(dir_ / "var/lib/dpkg/status.d");
  got = read();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "no installed package in \"" + root + "/var/lib/dpkg/status.d\"");

  write("var/lib/dpkg/status.d/bad", "Package: x\n\tno\nVersion 1\n");
  got = read();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            root + "/var/lib/dpkg/status.d/bad: line 3 is not a field: \"Version 1\"");

  write("var/lib/dpkg/status", "Package: libssl3\nStatus: install ok installed\nVersion: 3.0.11-1");
  got = read();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            root + "/var/lib/dpkg/status: cut short: its last line has no line feed");
  fs::remove(dir_ / "var/lib/dpkg/status");

  fs::create_directories(dir_ / "var/lib/dpkg/status");
  got = read();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "could not read \"" + root + "/var/lib/dpkg/status\": not a regular file");
}

// A link in the image that names an absolute path is followed inside the image.
// Without openat2 (kernels before 5.6, and qemu-user before 9.0, which runs a cross build's
// tests) a link is followed as the machine has it: there is nothing to hold to here.
bool HaveOpenat2() {
  open_how how = {};
  long fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
  if (fd < 0) return errno != ENOSYS;
  close(static_cast<int>(fd));
  return true;
}

TEST_F(PackageDatabaseTest, LinksStayInTheImage) {
  if (!HaveOpenat2()) GTEST_SKIP() << "no openat2 here: links are followed as the machine has them";
  write("elsewhere/status", "Package: inside\nStatus: install ok installed\nVersion: 1\n");
  fs::create_directories(dir_ / "var/lib/dpkg");
  fs::create_symlink("/elsewhere/status", dir_ / "var/lib/dpkg/status");
  auto got = read();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(describe(got->installed), "inside 1 installed inside 1;");

  fs::remove(dir_ / "var/lib/dpkg/status");
  fs::create_symlink("../../../../../../../../var/lib/dpkg/status.d/none",
                     dir_ / "var/lib/dpkg/status");
  got = read();  // a dangling link inside the image: no status there, and no status.d
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("no package database: ")) << got.error().message();
}

}  // namespace
}  // namespace debian
