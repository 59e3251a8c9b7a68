#include "debian/packages.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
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
      // A crafted name reaches no terminal as it stands.
      {"Package: g\x1b[2Jz\xff\nStatus: install ok installed\n",
       "status: the stanza at line 1 (g\\x1b[2jz\\xff) is installed but has no Version"},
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

  write("var/lib/dpkg/status.d/bad", "Package: x\nDescription: a\n\tno\nVersion 1\n");
  got = read();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            root + "/var/lib/dpkg/status.d/bad: line 4 is not a field: \"Version 1\"");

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

// Stanzas that dpkg refuses, names as it folds them, its journal: held against dpkg-query
// reading the same files. Where dpkg-query fails, or reads what the status file alone does
// not say, the audit fails; where it reads, the audit reads the same.
TEST_F(PackageDatabaseTest, AgreesWithDpkgQueryOnTheSameFiles) {
  if (system("dpkg-query --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dpkg-query here";
  const std::string gzip =
      "Package: gzip\nStatus: install ok installed\nArchitecture: amd64\nMaintainer: m\n"
      "Description: x\n";
  struct {
    std::string status, journal;  // journal: updates/0001
    std::string want;             // our error; empty: read as dpkg-query reads it
    bool dpkg_refuses;
  } cases[] = {
      {gzip + "Version: 1.10-4\nVersion: 1.10-4+deb11u1\n", "",
       "status: line 7 gives the Version field of the stanza at line 1 a second time, which dpkg "
       "refuses",
       true},
      {gzip + "Version: 1.10-4\nX-Note: a\nx-note: b\n", "",
       "status: line 8 gives the x-note field of the stanza at line 1 a second time, which dpkg "
       "refuses",
       true},
      {gzip + "Version: 1.10-4\n +deb11u1\n", "",
       "status: line 7 continues the Version field, which takes one line: \" +deb11u1\"", true},
      {"Package: gzip\nStatus: install ok installed\nArchitecture: amd64\nMaintainer: "
       "m\nDescription: x\n"
       "Version: 1.10-4\nSource: gzip\n (1.10-3)\n",
       "", "status: line 8 continues the Source field, which takes one line: \" (1.10-3)\"",
       false},  // dpkg-query reads "gzip\n" and 1.10-3: neither is what a first line says
      {"Package: Gzip\nStatus: install ok installed\nArchitecture: amd64\nMaintainer: "
       "m\nDescription: x\n"
       "Version: 1.10-4\n",
       "", "", false},
      {gzip + "Version: 1.10-4\n", "", "", false},
      {gzip + "Version: 1.10-4\n", "\n", "", false},  // an empty journal holds nothing
      // An upgrade, and a package known only to the journal.
      {gzip + "Version: 1.10-4\n", gzip + "Version: 1.10-4+deb11u1\n",
       "\"ROOT/var/lib/dpkg/updates/0001\": dpkg was interrupted: its journal holds changes that "
       "the status file does not (dpkg --configure -a in the image folds them in)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + "|" + c.journal);
    fs::remove_all(dir_ / "var");
    write("var/lib/dpkg/status", c.status);
    fs::create_directories(dir_ / "var/lib/dpkg/updates");
    if (!c.journal.empty()) write("var/lib/dpkg/updates/0001", c.journal);
    std::string cmd = "dpkg-query --admindir='" + (dir_ / "var/lib/dpkg").string() +
                      "' -W -f '${db:Status-Abbrev}${Package} ${Version} ${source:Package} "
                      "${source:Version};' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string said;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
    pclose(p);
    EXPECT_EQ(said.find("error") != std::string::npos, c.dpkg_refuses) << said;
    auto got = read();
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      std::string mine;
      for (const auto& i : got->installed) {
        mine += "ii " + i.package + " " + i.version + " " + i.source + " " + i.source_version + ";";
      }
      EXPECT_EQ(mine, said);
      continue;
    }
    ASSERT_FALSE(got);
    std::string message = got.error().message();
    std::string root = dir_.string() + "/var/lib/dpkg/status: ";
    if (message.starts_with(root)) message = "status: " + message.substr(root.size());
    if (size_t at = message.find(dir_.string()); at != std::string::npos) {
      message.replace(at, dir_.string().size(), "ROOT");
    }
    EXPECT_EQ(message, c.want);
    if (!c.journal.empty()) {  // what dpkg-query reads, the status alone does not say
      EXPECT_NE(said.find("1.10-4+deb11u1"), std::string::npos) << said;
    }
  }
}

// A link in the image that names an absolute path is followed inside the image.
TEST_F(PackageDatabaseTest, LinksStayInTheImage) {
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

namespace debian {
namespace {

// Where openat2 answers ENOSYS (kernels before 5.6, seccomp profiles that do not know it),
// links are still resolved inside the image, never as the machine has them: run under a
// seccomp filter that answers so.
TEST_F(PackageDatabaseTest, LinksStayInTheImageWithoutOpenat2) {
  write("usr/lib/os-release", "VERSION_CODENAME=inside\n");
  write("srv/dpkg/status", "inside status\n");
  fs::create_directories(dir_ / "etc");
  fs::create_directories(dir_ / "var/lib");
  fs::create_symlink("/usr/lib/os-release", dir_ / "etc/os-release");  // the host has one
  fs::create_symlink("../../../../../../../etc/os-release", dir_ / "etc/up");
  fs::create_symlink("../../srv/dpkg", dir_ / "var/lib/dpkg");
  fs::create_symlink("/srv/../srv/dpkg/../../etc/./os-release", dir_ / "srv/round");
  fs::create_symlink("loop", dir_ / "srv/loop");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
    std::string said;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
      said = "no seccomp";
    } else {
      open_how how = {};
      if (syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how) >= 0 || errno != ENOSYS) {
        said = "openat2 not refused;";
      }
      auto root = RootFs::Open(dir_.string());
      for (const char* path : {"/etc/os-release", "/etc/up", "/var/lib/dpkg/status", "/srv/round",
                               "/srv/loop", "/srv/none/x"}) {
        auto got = root->ReadFile(path, 1 << 20);
        said += !got ? got.error().message() : *got ? **got : std::string("none");
        said += ";";
      }
    }
    (void)!::write(out[1], said.data(), said.size());
    _exit(0);
  }
  close(out[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (said == "no seccomp") GTEST_SKIP() << "seccomp filters cannot be set here";
  EXPECT_EQ(said,
            "VERSION_CODENAME=inside\n;VERSION_CODENAME=inside\n;inside status\n;"
            "VERSION_CODENAME=inside\n;could not open \"" +
                dir_.string() + "/srv/loop\": Too many levels of symbolic links;none;");
}

}  // namespace
}  // namespace debian
