// Files that are written whole or not at all.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

// Creates directory path and any missing parents (like mkdir -p).
Status MakeDirs(const std::string& path);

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

// Removes dir/name, which may be absent; a directory there is not removed, and fails.
Status RemoveFile(const std::string& dir, const std::string& name);

}  // namespace platform
