#pragma once
// Resource lookup by path: a virtual path such as "words/003/apple/pic.png" becomes a loaded
// text, audio clip or sprite. Built-in resources win; otherwise the package table (prefix →
// package file) chooses the content package, which is opened once and kept open for the run.
// Main thread only: the tables below are not locked.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/AudioClip.h"
#include "platform/Component.h"
#include "platform/Package.h"
#include "platform/Sprite.h"
#include "utilities/BundleFilter.h"

namespace Orrery::Tools {

// A text (or raw bytes) resource: catalogs, day lists, JSON tables.
struct TextAsset {
  std::string text;
  const std::string& bytes() const { return text; }
};

// The package table is taken once, at the first lookup, from this source. The application
// installs AppConfig's table at start-up (the configuration sits above this module).
void SetBundleFilterSource(std::function<std::vector<BundleFilter>()> source);
// Forgets the table, the open packages and the id table (tests, and a new cache directory).
void ResetResourceLookup();

template <class T>
std::shared_ptr<T> LoadResourceByPath(const std::string& path);
template <>
std::shared_ptr<TextAsset> LoadResourceByPath<TextAsset>(const std::string& path);
template <>
std::shared_ptr<platform::AudioClip> LoadResourceByPath<platform::AudioClip>(const std::string& path);
template <>
std::shared_ptr<platform::Sprite> LoadResourceByPath<platform::Sprite>(const std::string& path);

// The rows whose prefix the path starts with (letter case ignored), in table order: the
// packages a lookup of the path tries, first to last.
std::vector<const BundleFilter*> MatchingBundleFilters(const std::vector<BundleFilter>& table,
                                                       const std::string& path);

// MatchingBundleFilters over one table (which must outlive it), found by prefix instead of by
// trying every row: the word packages' table has a thousand rows, and a reading screen's
// twenty cards look up sixty paths when it opens.
class BundleFilterIndex {
 public:
  explicit BundleFilterIndex(const std::vector<BundleFilter>& table);
  std::vector<const BundleFilter*> Matching(const std::string& path) const;

 private:
  const std::vector<BundleFilter>* table_;
  std::vector<size_t> lengths_;  // of the prefixes, each once, shortest first
  std::unordered_map<std::string, std::vector<size_t>> rows_;  // by prefix, in table order
};

// The opened package of a table row, or nothing.
std::shared_ptr<platform::Package> LoadAssetBundle(const BundleFilter& bf);
// Opens, on a worker thread, the packages on this device that no lookup has opened yet, so that
// the first lookup in each (the reading screen's, with thousands of entries in its directory)
// does not read the zip directory in its frame; that lookup takes the opened package, waiting
// if it must. A package not yet on the device is opened by its first lookup, as before.
void OpenLocalBundlesAhead();
// Whether a worker is still opening packages ahead.
bool OpeningBundlesAhead();
// Open packages by "<" + store type name + ">" + url.
const std::map<std::string, std::shared_ptr<platform::Package>>& LoadedBundles();

// The streaming-assets folder: "<resources>/StreamingAssets" unless set (a folder or a URL).
std::string StreamingAssetsLocation();
void SetStreamingAssetsLocation(std::string location);
// The contents of a streaming asset, waiting until it has been read; nothing on failure.
std::optional<std::string> loadStreamingAsset(const std::string& path);
// The same without blocking: a routine on `host` (or on a helper node of the running App)
// that calls `cb` with the contents or with nothing.
void loadStreamingAssetAsync(const std::string& path, std::function<void(std::optional<std::string>)> cb,
                             platform::Component* host = nullptr);

// Not used by the application; kept with the module.
void UnloadAssetBundles(bool unloadAllLoadedObjects);
template <class T>
std::shared_ptr<T> LoadResourceById(const std::string& id);
template <class T>
std::shared_ptr<T> LoadResource_old(const std::string& part1, const std::string& part2);

// Waits for a URL's body, sleeping 1 ms between checks; nothing on a transfer error.
std::optional<std::string> FetchBlocking(const std::string& url, std::string* error = nullptr);

}  // namespace Orrery::Tools
