#pragma once
// Package: a content package (a zip file) opened once and kept open; assets are found by name
// and kind. A name is matched exactly first, then ignoring letter case (packages are built on
// case-insensitive tools, lookups keep the letter case of the path they were given), and a
// name without an extension matches an entry with one of the kind's endings.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/AssetKind.h"
#include "platform/AudioClip.h"
#include "platform/Result.h"
#include "platform/Sprite.h"

typedef struct zip zip_t;

namespace platform {

class Package {
 public:
  // Opens and checks the zip directory; a missing or damaged file is an error value.
  static Result<std::shared_ptr<Package>> Open(const std::string& path);
  // A package held in memory (downloads not yet written, tests).
  static Result<std::shared_ptr<Package>> FromBytes(std::string bytes, std::string label);
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  const std::string& path() const { return path_; }
  std::vector<std::string> entryNames() const;
  // The entry that serves `name` as `kind`.
  std::optional<std::string> Find(const std::string& name, AssetKind kind) const;
  bool Contains(const std::string& name, AssetKind kind) const { return Find(name, kind).has_value(); }

  // The largest entry each kind may inflate to. A package's directory states each entry's size;
  // an entry stating more is refused before any of it is inflated, so a small download cannot
  // make the application take gigabytes.
  static uint64_t MaxEntrySize(AssetKind kind);
  // What the decoded pixels of all the pictures of one package may take together (each picture
  // counted once, from its header, however often it is loaded); a picture past it is refused.
  // The largest package built so far, the home scene, needs about 36 MiB.
  static constexpr uint64_t kMaxPictureBytes = 256u << 20;

  Result<std::string> LoadBytes(const std::string& name, AssetKind kind = AssetKind::Bytes) const;
  Result<std::string> LoadText(const std::string& name) const { return LoadBytes(name, AssetKind::Text); }
  Result<std::string> LoadScene(const std::string& name) const { return LoadBytes(name, AssetKind::Scene); }
  Result<std::shared_ptr<Sprite>> LoadSprite(const std::string& name) const;
  Result<std::shared_ptr<AudioClip>> LoadClip(const std::string& name) const;

 private:
  Package() = default;
  static Result<std::shared_ptr<Package>> Finish(std::shared_ptr<Package> p);
  std::string path_;
  std::string memory_;  // backing bytes of an in-memory package
  zip_t* zip_ = nullptr;
  std::map<std::string, long long> entries_;        // name -> index
  std::map<std::string, std::string> lower_names_;  // lower-case name -> name
  // The pictures let through so far and what their pixels take.
  mutable std::mutex pictures_mutex_;
  mutable std::map<std::string, uint64_t> picture_bytes_;
  mutable uint64_t picture_total_ = 0;
};

}  // namespace platform
