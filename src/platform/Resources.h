#pragma once
// Resources: the built-in resources, files under the installed resources/ folder (the build
// copies resources/ next to the binaries). An asset is named by its path without extension
// ("fonts/wqy-microhei", "scenes/controls") and asked for by kind; the kind decides which file
// endings are tried.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/AssetKind.h"
#include "platform/AudioClip.h"
#include "platform/Result.h"
#include "platform/Sprite.h"

namespace platform {

class Resources {
 public:
  // The folder: set by hand, else $TAVI_RESOURCES, else RootBeside(the running program's folder).
  static const std::string& Root();
  // The first "resources" folder in `program_dir` or up to three folders above it (a build tree),
  // else <prefix>/share/tavi for a program installed as <prefix>/bin (a package), else "resources".
  static std::string RootBeside(const std::filesystem::path& program_dir);
  static void SetRoot(std::string root);

  // The file that serves `name` as `kind`, if any. Names that leave the folder are refused.
  static std::optional<std::filesystem::path> Find(const std::string& name, AssetKind kind);
  static Result<std::string> LoadText(const std::string& name);
  static Result<std::string> LoadBytes(const std::string& name);
  // A built-in picture, decoded on the worker threads (its size is known at once; it draws once
  // its pixels are there), or decoded now when no App runs to take them over.
  static Result<std::shared_ptr<Sprite>> LoadSprite(const std::string& name);
  // Begins decoding a built-in picture now, for the LoadSprites of it to come (the first scene's
  // pictures, decoded while the program sets up); they share it until AwaitAhead. False when
  // there is no such picture.
  static bool DecodeAhead(const std::string& name);
  // Waits, at most `limit_ms` in all, for the pictures begun ahead to be decoded, and forgets
  // them (a later LoadSprite decodes anew); main thread.
  static void AwaitAhead(int limit_ms);
  static Result<std::shared_ptr<AudioClip>> LoadClip(const std::string& name);
  // The JSON text of a scene file.
  static Result<std::string> LoadScene(const std::string& name);

  static Result<std::string> ReadFile(const std::filesystem::path& path);
};

}  // namespace platform
