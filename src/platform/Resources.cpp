/*
 * Finds assets by name under one resource folder and loads them as text, bytes, sprites or sound
 * clips. A name is first checked and matched to a file by its kind's extensions, then the file is
 * read whole and returned as it is or passed to a decoder. The root folder is worked out at first
 * use and kept until SetRoot replaces it. Pictures can be begun early with DecodeAhead; LoadSprite
 * then shares them until AwaitAhead empties the map that holds them.
 */
#include "platform/Resources.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <fstream>
#include <sstream>

namespace platform {
namespace fs = std::filesystem;
namespace {

std::string& RootStore() {
  static std::string root;
  return root;
}

// A non-empty variable wins without a check that the folder exists. If the link to the running
// program cannot be read, the working directory stands in for the program's folder.
std::string DiscoverRoot() {
  if (const char* env = std::getenv("TAVI_RESOURCES"); env && *env) return env;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return Resources::RootBeside(ec ? fs::current_path() : exe.parent_path());
}

bool StaysInside(const std::string& name) {
  // Asset names come from scene data and packages: keep them inside the resource folder.
  fs::path p(name);
  if (p.is_absolute() || name.empty()) return false;
  // Compares whole path components, so "a..b" passes while "ui/../x" is refused.
  for (auto& part : p)
    if (part == "..") return false;
  return true;
}

}  // namespace

std::string Resources::RootBeside(const fs::path& program_dir) {
  std::error_code ec;
  fs::path dir = program_dir;
  // Tries the program's folder and up to three parents: from /a/b/c/d it looks in /a/b/c/d,
  // /a/b/c, /a/b and /a. The count ends the climb for absolute paths, since the parent of "/" is
  // "/" and never empty.
  for (int up = 0; up <= 3 && !dir.empty(); ++up) {
    if (fs::is_directory(dir / "resources", ec)) return (dir / "resources").string();
    dir = dir.parent_path();
  }
  // An installed program: <prefix>/bin/tavi reads <prefix>/share/tavi.
  if (program_dir.filename() == "bin") {
    fs::path shared = program_dir.parent_path() / "share" / "tavi";
    if (fs::is_directory(shared, ec)) return shared.string();
  }
  return "resources";
}

const std::string& Resources::Root() {
  // An empty store means not yet known, so SetRoot("") makes the next call search again.
  if (RootStore().empty()) RootStore() = DiscoverRoot();
  return RootStore();
}

void Resources::SetRoot(std::string root) { RootStore() = std::move(root); }

std::optional<fs::path> Resources::Find(const std::string& name, AssetKind kind) {
  if (!StaysInside(name)) return std::nullopt;
  std::error_code ec;
  for (std::string_view ext : ExtensionsOf(kind)) {
    // The extension is appended, not swapped in, so a name with a dot of its own keeps all its
    // parts. The first extension with a regular file wins.
    fs::path p = fs::path(Root()) / (name + std::string(ext));
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

Result<std::string> Resources::ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Result<std::string>::Fail("cannot open " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  // An empty file is no error: it gives an empty string.
  if (in.bad()) return Result<std::string>::Fail("cannot read " + path.string());
  return out.str();
}

static Result<std::string> LoadKind(const std::string& name, AssetKind kind) {
  auto path = Resources::Find(name, kind);
  if (!path)
    return Result<std::string>::Fail("no built-in " + std::string(AssetKindName(kind)) + " \"" + name + "\"");
  return Resources::ReadFile(*path);
}

Result<std::string> Resources::LoadText(const std::string& name) { return LoadKind(name, AssetKind::Text); }
Result<std::string> Resources::LoadBytes(const std::string& name) { return LoadKind(name, AssetKind::Bytes); }
Result<std::string> Resources::LoadScene(const std::string& name) { return LoadKind(name, AssetKind::Scene); }

namespace {
// Pictures begun ahead, by name: every LoadSprite of one shares it until AwaitAhead (a scene read
// twice, once without its sounds, gets the same pixels again).
std::map<std::string, std::shared_ptr<Texture>>& Ahead() {
  static std::map<std::string, std::shared_ptr<Texture>> ahead;
  return ahead;
}
}  // namespace

Result<std::shared_ptr<Sprite>> Resources::LoadSprite(const std::string& name) {
  if (auto it = Ahead().find(name); it != Ahead().end()) return Sprite::Of(it->second);
  auto bytes = LoadKind(name, AssetKind::Sprite);
  if (!bytes) return Result<std::shared_ptr<Sprite>>::Fail(bytes.error());
  // Even a few small pictures took a startup frame's whole budget to decode on this thread.
  auto texture = Texture::DecodeInBackground(std::move(bytes.value()), name);
  if (!texture) return Result<std::shared_ptr<Sprite>>::Fail(texture.error());
  return Sprite::Of(texture.value());
}

bool Resources::DecodeAhead(const std::string& name) {
  // True means begun, not finished. Failures are not recorded, so a later call tries the file
  // again.
  if (Ahead().count(name)) return true;
  auto bytes = LoadKind(name, AssetKind::Sprite);
  if (!bytes) return false;
  auto texture = Texture::DecodeInBackground(std::move(bytes.value()), name, /*at_once=*/true);
  if (!texture) return false;
  Ahead()[name] = texture.value();
  return true;
}

void Resources::AwaitAhead(int limit_ms) {
  // One deadline covers all pictures: with a limit of 50 ms, if the first takes 30, the next may
  // wait 20. Once it has passed, the rest get 0.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (auto& [name, texture] : Ahead()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    texture->AwaitDecode(static_cast<int>(std::max<long long>(left.count(), 0)));
  }
  Ahead().clear();
}

Result<std::shared_ptr<AudioClip>> Resources::LoadClip(const std::string& name) {
  auto bytes = LoadKind(name, AssetKind::AudioClip);
  if (!bytes) return Result<std::shared_ptr<AudioClip>>::Fail(bytes.error());
  return AudioClip::Decode(bytes.value(), name);
}

}  // namespace platform
