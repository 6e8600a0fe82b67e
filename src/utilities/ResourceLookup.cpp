/*
 * Turns a resource path into a text, clip or sprite: built-ins are tried first, then the packages
 * whose table prefix matches the path, in table order, opening each package on demand. The package
 * table, its index, the open packages and the id table sit in one LookupState that fills lazily
 * and has no lock, so calls belong on one thread; the worker that opens packages ahead hands its
 * results over through futures instead. Streaming assets and remote packages come through the same
 * fetch helpers, either blocking or as a routine with a callback.
 */
#include "utilities/ResourceLookup.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "json/JsonMapper.h"
#include "platform/App.h"
#include "platform/HttpClient.h"
#include "platform/HttpReceiver.h"
#include "platform/HttpRequest.h"
#include "platform/Log.h"
#include "platform/Resources.h"
#include "utilities/Tools.h"

namespace Orrery::Tools {

using platform::AssetKind;
using platform::Log;
using platform::Package;

namespace {

struct LookupState {
  // Asked once, on the first lookup that needs the table; it survives ResetResourceLookup, so the
  // table can be built again afterwards.
  std::function<std::vector<BundleFilter>()> source;
  std::optional<std::vector<BundleFilter>> bundle_filters;  // _bundle_filters
  // Holds the address of the vector inside bundle_filters, so the two must be reset together.
  std::optional<BundleFilterIndex> filter_index;            // over bundle_filters
  std::map<std::string, std::shared_ptr<Package>> loaded_bundle;  // _loaded_bundle
  std::optional<std::string> streaming_location;
  std::optional<std::map<std::string, std::string>> id_table;
  // Packages of LoadResource_old, keyed by lower-case file name; kept apart from loaded_bundle, so
  // UnloadAssetBundles leaves them open.
  std::map<std::string, std::shared_ptr<Package>> old_bundles;
  // Packages being opened ahead, by the key of loaded_bundle, and the workers opening them (a
  // worker's future waits for it when it goes).
  std::map<std::string, std::shared_future<platform::Result<std::shared_ptr<Package>>>> opening;
  std::vector<std::future<void>> openers;

  // Blocks until the workers have opened every package they were given, then drops the results
  // nobody collected.
  void ForgetOpening() {
    openers.clear();
    opening.clear();
  }
};

LookupState& State() {
  static LookupState state;
  return state;
}

// Works byte by byte, so the length stays the same; Lookup relies on that when it cuts a
// lower-case prefix's length off the original path. The unsigned char parameter keeps negative
// char values out of tolower, where they are undefined.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The path without the extension of its file name; the directory part stays.
std::string WithoutExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "a.b/cat" stays whole, while "a.b/cat.png"
  // becomes "a.b/cat".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

const std::vector<BundleFilter>& BundleFilters() {
  auto& s = State();
  if (!s.bundle_filters) {
    if (s.source) {
      s.bundle_filters = s.source();
    } else {
      Log::Error("resource lookup: no package table installed; only built-in resources are found");
      // Storing an empty table makes the error appear once rather than on each lookup;
      // SetBundleFilterSource discards it, so a source installed later still takes effect.
      s.bundle_filters.emplace();
    }
  }
  return *s.bundle_filters;
}

const BundleFilterIndex& FilterIndex() {
  auto& s = State();
  // The table is fetched first because the index is built over that stored vector, not over a
  // copy.
  const auto& table = BundleFilters();
  if (!s.filter_index) s.filter_index.emplace(table);
  return *s.filter_index;
}

bool IsUrl(const std::string& location) {
  return location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
}

// What one kind of resource needs from the built-ins and from a package.
template <class T>
struct Kind;

template <>
struct Kind<TextAsset> {
  static constexpr AssetKind kind = AssetKind::Text;
  // A failed load gives null and its reason is dropped, since Lookup goes on to the packages;
  // FromPackage hands its reason back for the log.
  static std::shared_ptr<TextAsset> FromBuiltIn(const std::string& name) {
    auto r = platform::Resources::LoadText(name);
    if (!r) return nullptr;
    return std::make_shared<TextAsset>(TextAsset{std::move(*r)});
  }
  static std::shared_ptr<TextAsset> FromPackage(const Package& p, const std::string& name, std::string& error) {
    auto r = p.LoadText(name);
    if (!r) {
      error = r.error();
      return nullptr;
    }
    return std::make_shared<TextAsset>(TextAsset{std::move(*r)});
  }
};

// Clips and sprites come back from both sources as Result<shared_ptr<T>>.
template <class T, AssetKind K, platform::Result<std::shared_ptr<T>> (*BuiltIn)(const std::string&),
          platform::Result<std::shared_ptr<T>> (Package::*Packaged)(const std::string&) const>
struct DecodedKind {
  // The loaders are template arguments, a free function for built-ins and a member function for
  // packages, so clips and sprites share this code and differ just in the Kind lines below.
  static constexpr AssetKind kind = K;
  static std::shared_ptr<T> FromBuiltIn(const std::string& name) {
    auto r = BuiltIn(name);
    return r ? *r : nullptr;
  }
  static std::shared_ptr<T> FromPackage(const Package& p, const std::string& name, std::string& error) {
    auto r = (p.*Packaged)(name);
    if (!r) error = r.error();
    return r ? *r : nullptr;
  }
};

template <>
struct Kind<platform::AudioClip>
    : DecodedKind<platform::AudioClip, AssetKind::AudioClip, &platform::Resources::LoadClip, &Package::LoadClip> {};
template <>
struct Kind<platform::Sprite>
    : DecodedKind<platform::Sprite, AssetKind::Sprite, &platform::Resources::LoadSprite, &Package::LoadSprite> {};

template <class T>
std::shared_ptr<T> Lookup(const std::string& path) {
  // Built-in resources take precedence over every package.
  std::string builtin = WithoutExtension(path);
  // Built-ins are named without extension, package assets with it. For "Words/Animals/cat.png"
  // this asks for "Words/Animals/cat"; a package row with prefix "words/animals/" (14 characters)
  // is asked for "cat.png". A built-in that is found but fails to load falls through to the
  // packages.
  if (platform::Resources::Find(builtin, Kind<T>::kind)) {
    if (auto found = Kind<T>::FromBuiltIn(builtin)) return found;
  }
  for (const BundleFilter* row : FilterIndex().Matching(path)) {
    const BundleFilter& bf = *row;
    auto bundle = LoadAssetBundle(bf);
    // A package that cannot be opened does not end the search; the next matching row gets its
    // turn.
    if (!bundle) continue;
    // The asset's name keeps the letter case of the requested path.
    std::string name = path.substr(bf.prefix.size());
    std::string error;
    if (bundle->Find(name, Kind<T>::kind)) {
      if (auto found = Kind<T>::FromPackage(*bundle, name, error)) return found;
      Log::Warning("Resource \"" + path + "\" could not be loaded: " + error);
    }
    // Logged for each package that did not deliver, even if a later row then does; after a failed
    // load it follows the warning above.
    Log::Error("Resource \"" + path + "\" not found in bundle \"" + bf.prefix + "\"");
  }
  Log::Error("Resource \"" + path + "\" not found");
  return nullptr;
}

// Collects a response body in memory.
class BodyReceiver : public platform::HttpReceiver {
 public:
  // The announced length just saves regrowth; the body's real size comes from the data received.
  void ReceiveContentLengthHeader(std::uint64_t length) override { body.reserve(length); }
  bool ReceiveData(const std::uint8_t* data, std::size_t length) override {
    body.append(reinterpret_cast<const char*>(data), length);
    return true;
  }
  void CompleteContent() override {}
  std::string body;
};

// Puts exactly one slash in front of a path that lacks it, as the location is kept without a
// trailing one: "assets.json" is appended as "/assets.json".
std::string FullStreamingLocation(const std::string& path) {
  std::string p = path.empty() || path.front() != '/' ? "/" + path : path;
  return StreamingAssetsLocation() + p;
}

// Streaming assets are local files on a desktop or TV build and URLs elsewhere.
std::optional<std::string> ReadLocation(const std::string& location, std::string& error) {
  // A URL holds the calling thread until the download ends, which is why FetchRoutine handles URLs
  // itself and comes here just for files.
  if (IsUrl(location)) return FetchBlocking(location, &error);
  auto r = platform::Resources::ReadFile(location);
  if (!r) {
    error = r.error();
    return std::nullopt;
  }
  return std::move(*r);
}

}  // namespace

// Takes effect at the next lookup. Packages already open stay open, and rows of the new table with
// the same store and url reuse them.
void SetBundleFilterSource(std::function<std::vector<BundleFilter>()> source) {
  State().source = std::move(source);
  State().filter_index.reset();
  State().bundle_filters.reset();
}

// The table source and the streaming location are kept. Resources and packages that callers still
// hold live on through their shared pointers.
void ResetResourceLookup() {
  auto& s = State();
  s.ForgetOpening();
  s.filter_index.reset();
  s.bundle_filters.reset();
  s.loaded_bundle.clear();
  s.id_table.reset();
  s.old_bundles.clear();
}

// The plain scan of the table, giving the same rows in the same order as BundleFilterIndex.
// Prefixes must be lower case to match, and the returned pointers are valid as long as the table
// is neither changed nor destroyed.
std::vector<const BundleFilter*> MatchingBundleFilters(const std::vector<BundleFilter>& table,
                                                       const std::string& path) {
  const std::string lower = Lower(path);
  std::vector<const BundleFilter*> rows;
  for (const BundleFilter& bf : table)
    if (lower.compare(0, bf.prefix.size(), bf.prefix) == 0) rows.push_back(&bf);
  return rows;
}

// Keeps the table's address, so the table must outlive the index and stay unchanged. Rows with
// prefixes "a/b/", "a/" and "c/" give the lengths 4, 2, 2, which sorting and removing duplicates
// turn into 2, 4.
BundleFilterIndex::BundleFilterIndex(const std::vector<BundleFilter>& table) : table_(&table) {
  for (size_t i = 0; i < table.size(); ++i) {
    rows_[table[i].prefix].push_back(i);
    lengths_.push_back(table[i].prefix.size());
  }
  std::sort(lengths_.begin(), lengths_.end());
  lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
}

// Does one map lookup per distinct prefix length instead of one comparison per row. With the rows
// "a/b/", "a/", "c/", the path "A/b/x.png" is tried as "a/" (row 1) and "a/b/" (row 0).
std::vector<const BundleFilter*> BundleFilterIndex::Matching(const std::string& path) const {
  const std::string lower = Lower(path);
  std::vector<size_t> found;
  for (size_t n : lengths_) {
    // Lengths ascend, so once one exceeds the path the rest do too.
    if (n > lower.size()) break;
    if (auto it = rows_.find(lower.substr(0, n)); it != rows_.end()) found.insert(found.end(), it->second.begin(), it->second.end());
  }
  // Hits arrive by prefix length, here 1 then 0; sorting the row numbers restores table order,
  // which decides which package is asked first.
  std::sort(found.begin(), found.end());
  std::vector<const BundleFilter*> rows;
  rows.reserve(found.size());
  for (size_t i : found) rows.push_back(&(*table_)[i]);
  return rows;
}

template <>
std::shared_ptr<TextAsset> LoadResourceByPath<TextAsset>(const std::string& path) {
  return Lookup<TextAsset>(path);
}
template <>
std::shared_ptr<platform::AudioClip> LoadResourceByPath<platform::AudioClip>(const std::string& path) {
  return Lookup<platform::AudioClip>(path);
}
template <>
std::shared_ptr<platform::Sprite> LoadResourceByPath<platform::Sprite>(const std::string& path) {
  return Lookup<platform::Sprite>(path);
}

namespace {
// The store type is part of the key, so equal urls in different stores stay separate, while rows
// that share store and url share one open package.
std::string BundleKey(const BundleFilter& bf) {
  return "<" + std::string(StoreTypeName(bf.store_type)) + ">" + bf.url;
}
}  // namespace

// Picks the packages on the calling thread and opens them one after another, in table order, on a
// single worker. LoadAssetBundle collects each result when it is first needed.
void OpenLocalBundlesAhead() {
  auto& s = State();
  using Opened = platform::Result<std::shared_ptr<Package>>;
  std::vector<std::pair<std::string, std::shared_ptr<std::promise<Opened>>>> jobs;
  for (const BundleFilter& bf : BundleFilters()) {
    const std::string key = BundleKey(bf);
    std::error_code ec;
    // The opening test also catches a second row with the same key in this very loop, as the first
    // has just been entered. Missing files are skipped, and the error_code form keeps a file
    // system error from throwing.
    if (bf.store_type != BundleFilter::StoreType::LocalFile || s.loaded_bundle.count(key) || s.opening.count(key) ||
        !std::filesystem::is_regular_file(bf.url, ec))
      continue;
    auto promise = std::make_shared<std::promise<Opened>>();
    s.opening.emplace(key, promise->get_future().share());
    jobs.emplace_back(bf.url, std::move(promise));
  }
  if (jobs.empty()) return;
  // The worker touches its own job list and not LookupState, which is why the state needs no lock.
  // The promises sit behind shared pointers because the lambda's captures are const, and set_value
  // must still be callable.
  s.openers.push_back(std::async(std::launch::async, [jobs = std::move(jobs)] {
    for (const auto& [path, promise] : jobs) promise->set_value(Package::Open(path));
  }));
}

bool OpeningBundlesAhead() {
  auto& openers = State().openers;
  return std::any_of(openers.begin(), openers.end(), [](const std::future<void>& f) {
    // A zero wait asks for the state without blocking; finished workers stay in the list and count
    // as ready.
    return f.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  });
}

// Tries three sources in turn: the packages already open, a result opened ahead, and opening it
// now. Gives null on failure, with the reason logged on the way.
std::shared_ptr<Package> LoadAssetBundle(const BundleFilter& bf) {
  auto& s = State();
  const std::string key = BundleKey(bf);
  if (auto it = s.loaded_bundle.find(key); it != s.loaded_bundle.end()) return it->second;
  platform::Result<std::shared_ptr<Package>> opened = platform::Result<std::shared_ptr<Package>>::Fail("");
  if (auto it = s.opening.find(key); it != s.opening.end()) {
    // Waits if the worker has not reached this package yet, including the time for those queued
    // before it. The result is copied out before the entry is erased.
    opened = it->second.get();
    s.opening.erase(it);
    // Opened ahead: kept as a lookup would keep it. A failure is judged again now, as without it.
    if (opened) {
      s.loaded_bundle.emplace(key, *opened);
      return *opened;
    }
  }
  switch (bf.store_type) {
    case BundleFilter::StoreType::StreamingAsset: {
      auto bytes = loadStreamingAsset(bf.url);
      // No log here, because loadStreamingAsset has already reported the reason.
      if (!bytes) return nullptr;
      opened = Package::FromBytes(std::move(*bytes), bf.url);
      break;
    }
    case BundleFilter::StoreType::LocalFile:
      opened = Package::Open(bf.url);
      break;
    case BundleFilter::StoreType::RemoteFile: {
      std::string error;
      // Downloads the whole package into memory while the caller waits.
      auto bytes = FetchBlocking(bf.url, &error);
      if (!bytes) {
        Log::Error("load remote file failed: " + error + ", url: \"" + bf.url + "\"");
        return nullptr;
      }
      opened = Package::FromBytes(std::move(*bytes), bf.url);
      break;
    }
  }
  if (!opened) {
    Log::Warning("LoadAssetBundle: " + opened.error());
    return nullptr;
  }
  // Only a package that opened is remembered, so a missing one is tried again next time.
  s.loaded_bundle.emplace(key, *opened);
  return *opened;
}

const std::map<std::string, std::shared_ptr<Package>>& LoadedBundles() { return State().loaded_bundle; }

std::string StreamingAssetsLocation() {
  auto& s = State();
  if (s.streaming_location) return *s.streaming_location;
  return (std::filesystem::path(platform::Resources::Root()) / "StreamingAssets").string();
}

// Trailing slashes go because FullStreamingLocation adds its own: "/data/assets//" becomes
// "/data/assets". The size test keeps a lone "/" from becoming empty.
void SetStreamingAssetsLocation(std::string location) {
  while (location.size() > 1 && location.back() == '/') location.pop_back();
  State().streaming_location = std::move(location);
}

// An empty file still gives a value; nullopt means that reading failed.
std::optional<std::string> loadStreamingAsset(const std::string& path) {
  const std::string location = FullStreamingLocation(path);
  std::string error;
  auto contents = ReadLocation(location, error);
  if (!contents) Log::Error("loadStreamingAsset failed: " + error + ", path: \"" + location + "\"");
  return contents;
}

namespace {

// Location and callback are taken by value because the coroutine outlives the call that started
// it. The callback runs once, with the contents or with nullopt.
platform::Routine FetchRoutine(std::string location, std::function<void(std::optional<std::string>)> cb) {
  std::string error;
  std::optional<std::string> contents;
  if (IsUrl(location)) {
    auto request = std::make_shared<platform::HttpRequest>(location, "GET");
    auto receiver = std::make_shared<BodyReceiver>();
    request->receiver = receiver;
    request->timeout = 30;
    request->Send();
    // The lambda's shared pointer keeps the request alive while the routine is suspended. A plain
    // file takes the other branch and is read without suspending.
    co_await platform::WaitUntil([request] { return request->isDone(); });
    if (request->isNetworkError()) error = request->error();
    else if (request->responseCode() >= 400) error = "HTTP " + std::to_string(request->responseCode());
    else contents = std::move(receiver->body);
  } else {
    contents = ReadLocation(location, error);
  }
  if (!contents) {
    Log::Error("loadStreamingAsset failed: " + error + ", path: \"" + location + "\"");
    cb(std::nullopt);
  } else {
    cb(std::move(contents));
  }
}

}  // namespace

void loadStreamingAssetAsync(const std::string& path, std::function<void(std::optional<std::string>)> cb,
                             platform::Component* host) {
  if (!host) {
    // The shared host is asked for just when an App runs; otherwise the callback gets nullopt
    // before this function returns.
    if (!platform::App::Current()) {
      Log::Error("loadStreamingAssetAsync: no running App");
      cb(std::nullopt);
      return;
    }
    host = &RoutineHost();
  }
  host->StartRoutine(FetchRoutine(FullStreamingLocation(path), std::move(cb)));
}

void UnloadAssetBundles(bool unloadAllLoadedObjects) {
  auto& s = State();
  for (auto& [key, bundle] : s.loaded_bundle) Log::Info(key);
  // Loaded objects share their data with nobody but their holders; closing a package drops
  // only the package's own handle either way.
  (void)unloadAllLoadedObjects;
  // Waits for running workers first, then drops their uncollected results with the open packages.
  // The table and its index stay, so the next lookup opens packages afresh.
  s.ForgetOpening();
  s.loaded_bundle.clear();
}

namespace {

const std::map<std::string, std::string>& IdTable() {
  auto& s = State();
  if (!s.id_table) {
    // The streaming copy wins over the built-in text "assets", which is read just when the first
    // is unavailable.
    std::optional<std::string> text = loadStreamingAsset("assets.json");
    if (!text) {
      auto builtin = platform::Resources::LoadText("assets");
      if (builtin) text = std::move(*builtin);
    }
    // Created before parsing, so a missing or unreadable table counts as empty and is not read
    // again until ResetResourceLookup.
    s.id_table.emplace();
    if (text) {
      try {
        *s.id_table = JsonMapper_1_0::JsonMapper::ToObject<std::map<std::string, std::string>>(*text);
      } catch (const std::exception& e) {
        Log::Error(std::string("LoadResourceById: the asset table cannot be read: ") + e.what());
      }
    }
  }
  return *s.id_table;
}

// For "Animals" and "pics/cat.png" this opens "bundles/animals.ab" and asks it for "pics/cat.png".
// Without that package it falls back to the built-in "Animals/cat", dropping the directory and the
// extension of part2.
template <class T>
std::shared_ptr<T> OldLookup(const std::string& part1, const std::string& part2) {
  auto& s = State();
  const std::string key = Lower(part1) + ".ab";
  std::shared_ptr<Package> bundle;
  if (auto it = s.old_bundles.find(key); it != s.old_bundles.end()) {
    bundle = it->second;
  } else if (auto bytes = loadStreamingAsset("bundles/" + key)) {
    if (auto r = Package::FromBytes(std::move(*bytes), key)) {
      bundle = *r;
      // Failures are not stored, so a package that did not open is tried again on the next call.
      s.old_bundles.emplace(key, bundle);
    } else {
      Log::Warning("LoadResource_old: " + r.error());
    }
  }
  // Once the package is open its answer is final: an asset missing there gives null, and the
  // built-ins are not asked.
  if (bundle) {
    std::string error;
    return Kind<T>::FromPackage(*bundle, part2, error);
  }
  std::string file = std::filesystem::path(part2).filename().string();
  return Kind<T>::FromBuiltIn(part1 + "/" + WithoutExtension(file));
}

}  // namespace

template <class T>
std::shared_ptr<T> LoadResourceById(const std::string& id) {
  const auto& table = IdTable();
  auto it = table.find(id);
  // An unknown id gives null without a log line; a known one goes through the ordinary path
  // lookup, built-ins first.
  if (it == table.end()) return nullptr;
  return LoadResourceByPath<T>(it->second);
}

template <class T>
std::shared_ptr<T> LoadResource_old(const std::string& part1, const std::string& part2) {
  return OldLookup<T>(part1, part2);
}

// The template bodies live in this file, so other files can link against just the types listed
// here. A further type needs a Kind, a LoadResourceByPath specialization and its lines here.
template std::shared_ptr<TextAsset> LoadResourceById<TextAsset>(const std::string&);
template std::shared_ptr<platform::AudioClip> LoadResourceById<platform::AudioClip>(const std::string&);
template std::shared_ptr<platform::Sprite> LoadResourceById<platform::Sprite>(const std::string&);
template std::shared_ptr<TextAsset> LoadResource_old<TextAsset>(const std::string&, const std::string&);
template std::shared_ptr<platform::AudioClip> LoadResource_old<platform::AudioClip>(const std::string&, const std::string&);
template std::shared_ptr<platform::Sprite> LoadResource_old<platform::Sprite>(const std::string&, const std::string&);

// Drives the HTTP client itself by polling, since the calling thread does not return to its own
// loop until the request is done.
std::optional<std::string> FetchBlocking(const std::string& url, std::string* error) {
  auto request = std::make_shared<platform::HttpRequest>(url, "GET");
  auto receiver = std::make_shared<BodyReceiver>();
  request->receiver = receiver;
  request->timeout = 30;
  request->Send();
  while (!request->isDone()) {
    platform::HttpClient::Instance().Poll();
    // Tested again after the poll so that a request finished by it returns without another sleep.
    if (request->isDone()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string why;
  // A network error takes precedence over the status. Status 404 gives "HTTP 404", while anything
  // below 400 counts as success and returns the body, even an empty one.
  if (request->isNetworkError()) why = request->error();
  else if (request->responseCode() >= 400) why = "HTTP " + std::to_string(request->responseCode());
  if (!why.empty()) {
    if (error) *error = why;
    return std::nullopt;
  }
  return std::move(receiver->body);
}

}  // namespace Orrery::Tools
