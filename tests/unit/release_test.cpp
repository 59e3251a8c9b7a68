#include "debian/release.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scratch_dir.hpp"

namespace debian {
namespace {

namespace fs = std::filesystem;

TEST(ReleaseTest, OsReleaseValues) {
  struct {
    std::string text, want;  // want: the codename, "-" for none, or the error
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n",
       "bookworm"},
      {"VERSION_CODENAME=\"trixie\"\n", "trixie"},
      {"VERSION_CODENAME='sid'\r\n", "sid"},
      {"# comment\n\n  VERSION_CODENAME=\"a\\\"b\"  \n", "a\"b"},
      {"VERSION_CODENAME=old\nVERSION_CODENAME=new\n", "new"},
      {"PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\nID=debian\n", "-"},
      {"VERSION_CODENAME=\n", "-"},
      {"VERSION_CODENAME=\"bookworm\n",
       "os-release: line 1 is not KEY=VALUE: \"VERSION_CODENAME=\\\"bookworm\""},
      {"NAME=Debian GNU\n", "os-release: line 1 is not KEY=VALUE: \"NAME=Debian GNU\""},
      {"<html>\n", "os-release: line 1 is not KEY=VALUE: \"<html>\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = OsReleaseValue(c.text, "VERSION_CODENAME", "os-release");
    std::string said = !got ? got.error().message() : *got ? **got : "-";
    EXPECT_EQ(said, c.want);
  }
}

class ReleaseFileTest : public ScratchDirTest {
 protected:
  void write(const std::string& path, const std::string& text) {
    fs::create_directories((dir_ / path).parent_path());
    std::ofstream(dir_ / path) << text;
  }
  std::string read() {
    auto root = RootFs::Open(dir_.string());
    if (!root) return root.error().message();
    auto got = ReadRelease(*root);
    return got ? *got : got.error().message();
  }
};

TEST_F(ReleaseFileTest, WhereItIsRead) {
  std::string root = dir_.string();
  EXPECT_EQ(read(), "no release known: neither \"" + root + "/etc/os-release\" nor \"" + root +
                        "/usr/lib/os-release\" is there (name it with --release)");
  write("usr/lib/os-release", "VERSION_CODENAME=bookworm\n");
  EXPECT_EQ(read(), "bookworm");
  // Debian's /etc/os-release is a link; an absolute one is followed inside the image.
  fs::create_directories(dir_ / "etc");
  fs::create_symlink("/usr/lib/os-release", dir_ / "etc/os-release");
  EXPECT_EQ(read(), "bookworm");
  fs::remove(dir_ / "etc/os-release");
  write("etc/os-release", "ID=debian\n");
  EXPECT_EQ(read(), "no release known: \"" + root +
                        "/etc/os-release\" names no VERSION_CODENAME (name it with --release)");
}

}  // namespace
}  // namespace debian
