#pragma once
// AssetPath: where an asset path lives below the cache directory. Asset paths come from the
// build and from downloaded content, so a path is only accepted when its file stays inside the
// cache directory: relative, "/"-separated, no empty, "." or ".." segment, no backslash or NUL,
// and no symbolic link on the way that leads out of the directory.

#include <string>

#include "platform/Result.h"

class AssetPath {
 public:
  // Only the text: whether `path` is a well-formed relative asset path.
  static bool IsWellFormed(const std::string& path);
  // The local file for `path` below `cache_dir` (cache_dir + "/" + path), or why it is refused.
  // Checks the existing directories on the way; call again after creating them.
  static platform::Result<std::string> LocalPath(const std::string& cache_dir, const std::string& path);
};
