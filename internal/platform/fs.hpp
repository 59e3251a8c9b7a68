// Files that are written whole or not at all.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/io.hpp"

namespace platform {

// A file written whole under a temporary name in its directory, put in place by Commit (a
// rename, so that a reader sees the old file or the whole new one, never a part). Until
// then it is only a temporary file, removed when the PendingFile goes. The data is not
// synced to disk: the files live in a build's scratch volume, which a machine crash loses as
// a whole anyway, and a sync would cost every get a disk flush.
class PendingFile {
 public:
  static Result<PendingFile> Write(const std::string& dir, const std::string& name,
                                   std::string_view data);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  // Renames the temporary file to its name.
  Status Commit();

 private:
  PendingFile(std::string temp, std::string target)
      : temp_(std::move(temp)), target_(std::move(target)) {}
  std::string temp_;  // empty once committed or moved from
  std::string target_;
};

// Changes to the files under one directory, made together or not at all: each file is
// written whole under a temporary name beside its place first, then Commit puts the files
// in place and removes those that are to go, in the order they were given. Each file it
// replaces or removes is kept under another name (a hard link) until the end, so that a
// failure on the way puts back what was done: a failed Commit, like one never made, leaves
// the directory as it was, the directories made for the files removed again. A reader
// sees each file old or whole new, never a part. Not synced, as PendingFile.
class FileChanges {
 public:
  explicit FileChanges(std::string dir) : dir_(std::move(dir)) {}
  FileChanges(const FileChanges&) = delete;
  FileChanges& operator=(const FileChanges&) = delete;
  // Removes the temporary files, and the directories made, unless Commit succeeded.
  ~FileChanges();

  // Makes the directory and its missing parents (like mkdir -p), unless they are there.
  Status MakeDir() { return makeDirs(dir_); }
  // name is a path under the directory ("date", "lists/DSA"), its directories made as
  // needed (the directory itself too).
  Status Write(const std::string& name, std::string_view data);
  // A file written as its data comes: the writer stays usable until Commit or the end.
  Result<Writer*> Open(const std::string& name);
  // name is to go; one that is absent (or under a file, not a directory) stays absent.
  void Remove(const std::string& name);
  Status Commit();

 private:
  struct change {
    std::string path;    // the file's place
    std::string temp;    // its new data, until put in place; empty for a removal
    std::string backup;  // the old file, while Commit may need it back
    int fd = -1;         // while the temporary file is written
    std::unique_ptr<Writer> writer;
    bool made = false;  // put in place (or removed) by Commit
  };
  Status makeDirs(const std::string& dir);
  Status apply(change& c);
  // Puts back the changes made, the last first; failure is the error that stopped Commit.
  Error undo(Error failure);

  std::string dir_;
  std::vector<change> changes_;
  std::vector<std::string> made_dirs_;  // in the order made
  bool committed_ = false;
};

}  // namespace platform
