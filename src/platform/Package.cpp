/*
 * Reads assets out of a zip archive, opened from a path or from bytes in memory. Both ways end in
 * Finish, which indexes the entries by exact and by lower-case name. LoadBytes resolves a name
 * through Find, checks the size limit for the kind and reads the whole entry; LoadSprite and
 * LoadClip build on it and pass the bytes on to be decoded. Failures come back as a Result whose
 * text names the package, and LoadSprite also keeps a running total of pixel memory for the
 * package.
 */
#include "platform/Package.h"

#include <zip.h>

#include <algorithm>
#include <cctype>

#include "platform/Log.h"
#include "platform/Texture.h"

namespace platform {
namespace {

using PackageResult = Result<std::shared_ptr<Package>>;

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the detour through unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Only the name is lowered, so the endings must be lower case already. The strict size test means
// a name that is nothing but an ending does not count as having one.
bool HasKindEnding(const std::string& name, AssetKind kind) {
  std::string lower = Lower(name);
  for (std::string_view ext : ExtensionsOf(kind))
    if (lower.size() > ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) return true;
  return false;
}

std::string ZipError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // Copied before zip_error_fini, which may free the text.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

PackageResult Package::Open(const std::string& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!z) return PackageResult::Fail("package " + path + ": cannot open: " + ZipError(code));
  std::shared_ptr<Package> p(new Package());
  p->path_ = path;
  // From here the Package owns the handle: if Finish fails, dropping the last reference closes the
  // archive through the destructor.
  p->zip_ = z;
  return Finish(std::move(p));
}

PackageResult Package::FromBytes(std::string bytes, std::string label) {
  std::shared_ptr<Package> p(new Package());
  p->path_ = std::move(label);
  // Moved into the Package before data() is taken, because moving a short string can change its
  // buffer's address.
  p->memory_ = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It does not copy it either, so memory_ must stay
  // unchanged for as long as the archive is open.
  zip_source_t* src = zip_source_buffer_create(p->memory_.data(), p->memory_.size(), 0, &error);
  if (!src) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return PackageResult::Fail("package " + p->path_ + ": " + text);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!z) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // libzip takes over the source only when the open succeeds; on failure it is still ours to
    // free.
    zip_source_free(src);
    return PackageResult::Fail("package " + p->path_ + ": cannot open: " + text);
  }
  zip_error_fini(&error);
  p->zip_ = z;
  return Finish(std::move(p));
}

PackageResult Package::Finish(std::shared_ptr<Package> p) {
  zip_int64_t count = zip_get_num_entries(p->zip_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(p->zip_, static_cast<zip_uint64_t>(i), 0);
    // One unreadable name refuses the whole package, rather than leaving an index with a gap in
    // it.
    if (!name) return PackageResult::Fail("package " + p->path_ + ": damaged directory entry " + std::to_string(i));
    std::string n = name;
    if (!n.empty() && n.back() == '/') continue;  // folders
    p->entries_[n] = i;
    // Maps "art/hero.png" back to a stored "Art/Hero.png". emplace keeps the first of several
    // names that differ only in case; the others are still found by their exact spelling.
    p->lower_names_.emplace(Lower(n), n);
  }
  return p;
}

Package::~Package() {
  // Discard closes without writing anything back. It runs before the members are destroyed, so
  // memory_ is still there for an archive opened from bytes.
  if (zip_) zip_discard(zip_);
}

std::vector<std::string> Package::entryNames() const {
  std::vector<std::string> out;
  for (auto& [name, index] : entries_) out.push_back(name);
  return out;
}

// Returns the name as stored in the archive, which can differ from the one asked for. The name is
// tried as given, exact spelling before any case, and then with each ending of the kind in turn;
// the first hit wins.
std::optional<std::string> Package::Find(const std::string& name, AssetKind kind) const {
  auto exact = [&](const std::string& n) -> std::optional<std::string> {
    if (entries_.count(n)) return n;
    auto it = lower_names_.find(Lower(n));
    if (it != lower_names_.end()) return it->second;
    return std::nullopt;
  };
  if (auto n = exact(name)) return n;
  // A name that already ends in one of the kind's endings is not extended, so a missing "hero.png"
  // is not looked up as "hero.png.png". Endings are appended as they are and must bring their own
  // dot.
  if (!HasKindEnding(name, kind))
    for (std::string_view ext : ExtensionsOf(kind))
      if (auto n = exact(name + std::string(ext))) return n;
  return std::nullopt;
}

// Limits in bytes of the unpacked entry: 16u << 20 is 16 * 1,048,576 = 16,777,216. An entry of
// exactly that size still passes in LoadBytes.
uint64_t Package::MaxEntrySize(AssetKind kind) {
  switch (kind) {
    case AssetKind::Sprite: return 16u << 20;     // a full-screen picture is a few MB
    case AssetKind::AudioClip: return 32u << 20;  // minutes of MP3, or a short WAV
    case AssetKind::Text:
    case AssetKind::Scene: return 8u << 20;
    case AssetKind::Bytes: return 64u << 20;
  }
  return 8u << 20;
}

Result<std::string> Package::LoadBytes(const std::string& name, AssetKind kind) const {
  auto entry = Find(name, kind);
  if (!entry)
    return Result<std::string>::Fail("package " + path_ + ": no " + std::string(AssetKindName(kind)) + " \"" +
                                     name + "\"");
  zip_uint64_t index = static_cast<zip_uint64_t>(entries_.at(*entry));
  zip_stat_t st;
  if (zip_stat_index(zip_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return Result<std::string>::Fail("package " + path_ + ": cannot read \"" + *entry + "\"");
  // Tested before the buffer below is allocated, so an oversized entry costs no memory.
  if (st.size > MaxEntrySize(kind))
    return Result<std::string>::Fail("package " + path_ + ": " + std::string(AssetKindName(kind)) + " \"" + *entry +
                                     "\" is too large (" + std::to_string(st.size) + " bytes, at most " +
                                     std::to_string(MaxEntrySize(kind)) + ")");
  zip_file_t* f = zip_fopen_index(zip_, index, 0);
  if (!f)
    return Result<std::string>::Fail("package " + path_ + ": cannot read \"" + *entry + "\": " +
                                     zip_strerror(zip_));
  std::string bytes(static_cast<size_t>(st.size), '\0');
  zip_int64_t got = bytes.empty() ? 0 : zip_fread(f, bytes.data(), bytes.size());
  // The checksum is verified only when the end of the entry is reached: read past it once.
  char extra;
  // At a proper end this returns 0; 1 means the entry holds more than its stated size, and -1 a
  // read or checksum error.
  zip_int64_t tail = got >= 0 ? zip_fread(f, &extra, 1) : -1;
  int close_rc = zip_fclose(f);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size || tail != 0 || close_rc != 0)
    return Result<std::string>::Fail("package " + path_ + ": \"" + *entry + "\" is damaged");
  return bytes;
}

Result<std::shared_ptr<Sprite>> Package::LoadSprite(const std::string& name) const {
  using SpriteResult = Result<std::shared_ptr<Sprite>>;
  auto bytes = LoadBytes(name, AssetKind::Sprite);
  if (!bytes) return SpriteResult::Fail(bytes.error());
  // The header is checked before anything is decoded: its size alone can refuse the picture.
  auto size = Texture::CheckPicture(bytes.value());
  if (!size) {
    Log::Warning("package " + path_ + ": picture \"" + name + "\" " + size.error());
    return SpriteResult::Fail("package " + path_ + ": picture \"" + name + "\" " + size.error());
  }
  {
    std::lock_guard lock(pictures_mutex_);
    // Find cannot come back empty here, since LoadBytes has just resolved the same name and kind.
    // Using the stored name makes "Hero" and "hero.png" count as one picture when they lead to the
    // same entry.
    const std::string entry = *Find(name, AssetKind::Sprite);
    if (!picture_bytes_.count(entry)) {
      const uint64_t more = size.value().bytes();
      // Only an entry's first load is counted, so loading it again is not refused for the total.
      // The sum and its update share one lock, so two threads cannot both claim the last free
      // space.
      if (picture_total_ + more > kMaxPictureBytes) {
        std::string error = "package " + path_ + ": picture \"" + name + "\" refused before decoding: its " +
                            std::to_string(more >> 20) + " MiB of pixels would take the package's pictures past " +
                            std::to_string(kMaxPictureBytes >> 20) + " MiB";
        Log::Warning(error);
        return SpriteResult::Fail(error);
      }
      picture_bytes_[entry] = more;
      picture_total_ += more;
    }
  }
  // Outside the lock, so other threads can do their accounting meanwhile.
  auto texture = Texture::DecodeInBackground(std::move(bytes.value()), name);
  if (!texture) return SpriteResult::Fail("package " + path_ + ": " + texture.error());
  return Sprite::Of(texture.value());
}

Result<std::shared_ptr<AudioClip>> Package::LoadClip(const std::string& name) const {
  auto bytes = LoadBytes(name, AssetKind::AudioClip);
  if (!bytes) return Result<std::shared_ptr<AudioClip>>::Fail(bytes.error());
  auto clip = AudioClip::DecodeInBackground(std::move(bytes.value()), name);
  if (!clip) return Result<std::shared_ptr<AudioClip>>::Fail("package " + path_ + ": " + clip.error());
  return clip;
}

}  // namespace platform
