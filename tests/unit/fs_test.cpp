// Changes to a directory's files, made together or not at all.
#include "platform/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "files.hpp"
#include "scratch_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using FileChangesTest = ScratchDirTest;

// Every path under dir with its kind and, for a file, its bytes: what a change must leave
// as it was.
std::map<std::string, std::string> treeOf(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(dir)) return tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(e.path(), dir).string();
    tree[name] = e.is_directory() ? "<dir>" : "file:" + Slurp(e.path());
  }
  return tree;
}

TEST_F(FileChangesTest, AllOrNothing) {
  const fs::path dest = dir_ / "dest";
  struct {
    std::string name;
    std::string in_the_way;  // the path made a directory, so that a change fails
    std::string want_error;  // empty: the changes are made
  } cases[] = {
      {"all made", "", ""},
      {"the last file cannot be put in place", "date",
       "rename into \"" + (dest / "date").string() + "\": Is a directory"},
      {"a file to go is a directory", "gone",
       "remove \"" + (dest / "gone").string() + "\": Is a directory"},
      {"a directory to be made is a file", "",
       "not a directory: \"" + (dest / "lists").string() + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    fs::create_directories(dest);
    std::ofstream(dest / "kept") << "old kept\n";
    std::ofstream(dest / "replaced") << "old replaced\n";
    std::ofstream(dest / "date") << "old date\n";
    if (c.in_the_way == "gone") {
      fs::create_directories(dest / "gone" / "inside");
    } else {
      std::ofstream(dest / "gone") << "old gone\n";
    }
    if (c.in_the_way == "date") {
      fs::remove(dest / "date");
      fs::create_directories(dest / "date");
    }
    bool lists_file = c.name == "a directory to be made is a file";
    if (lists_file) std::ofstream(dest / "lists") << "a file\n";
    const auto before = treeOf(dest);

    Status ok;
    {
      FileChanges changes(dest.string());
      ok = changes.Write("replaced", "new replaced\n");
      if (ok) ok = changes.Write("new", "new\n");
      if (ok && !lists_file) ok = changes.Write("lists/deep/DSA", "list\n");
      if (ok && lists_file) ok = changes.Write("lists/DSA", "list\n");
      if (ok) {
        changes.Remove("gone");
        changes.Remove("never");       // absent already
        changes.Remove("kept/under");  // under a file: absent too
        ok = changes.Write("date", "new date\n");
      }
      if (ok) ok = changes.Commit();
    }
    if (!c.want_error.empty()) {
      ASSERT_FALSE(ok.has_value());
      EXPECT_EQ(ok.error().message(), c.want_error);
      EXPECT_EQ(treeOf(dest), before);  // no temporary, backup or new directory left either
      continue;
    }
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(treeOf(dest),
              (std::map<std::string, std::string>{{"date", "file:new date\n"},
                                                  {"kept", "file:old kept\n"},
                                                  {"lists", "<dir>"},
                                                  {"lists/deep", "<dir>"},
                                                  {"lists/deep/DSA", "file:list\n"},
                                                  {"new", "file:new\n"},
                                                  {"replaced", "file:new replaced\n"}}));
    struct stat st;
    ASSERT_EQ(stat((dest / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

// A directory that did not exist is made for the changes, and goes again with them.
TEST_F(FileChangesTest, DirectoriesMadeGoWhenNothingIsCommitted) {
  {
    FileChanges changes((dir_ / "a" / "b").string());
    ASSERT_TRUE(changes.MakeDir().has_value());
    auto copy = changes.Open("lists/DSA");
    ASSERT_TRUE(copy.has_value());
    ASSERT_TRUE((*copy)->Write("part").has_value());
    EXPECT_TRUE(fs::exists(dir_ / "a" / "b" / "lists"));
  }
  EXPECT_TRUE(treeOf(dir_).empty());
}

}  // namespace
}  // namespace platform
