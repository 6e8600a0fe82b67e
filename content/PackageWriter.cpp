#include "PackageWriter.h"

#include <algorithm>
#include <stdexcept>

#include <zip.h>

namespace content {
namespace {

// 2020-01-01 00:00:00 in MS-DOS form. Set directly rather than through a time_t, which libzip
// would convert with the local time zone and so differ between machines.
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;
constexpr zip_uint32_t kRegularFile0644 = (0100644u) << 16;

[[noreturn]] void Fail(const std::filesystem::path& path, zip_t* archive, const std::string& what) {
  std::string message = "package " + path.string() + ": " + what;
  if (archive != nullptr) {
    message += ": ";
    message += zip_strerror(archive);
    zip_discard(archive);
  }
  throw std::runtime_error(message);
}

}  // namespace

void PackageWriter::Write(const std::filesystem::path& path, std::vector<PackageEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const PackageEntry& a, const PackageEntry& b) { return a.name < b.name; });
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].name == entries[i - 1].name) Fail(path, nullptr, "two entries " + entries[i].name);
  }
  std::filesystem::create_directories(path.parent_path());
  std::error_code ignored;
  std::filesystem::remove(path, ignored);

  int error_code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    Fail(path, nullptr, "cannot create: " + text);
  }
  // The entries' data stays in `entries` until zip_close has read it.
  for (const PackageEntry& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    if (source == nullptr) Fail(path, archive, entry.name);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      Fail(path, archive, entry.name);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Pictures and MP3 are compressed already; storing them lets the app read them in place.
    const zip_int32_t method =
        entry.compression == PackageEntry::Compression::Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    if (zip_set_file_compression(archive, i, method, method == ZIP_CM_DEFLATE ? 9 : 0) != 0 ||
        zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kRegularFile0644) != 0) {
      Fail(path, archive, entry.name);
    }
  }
  if (zip_close(archive) != 0) Fail(path, archive, "write");
}

std::string PackageWriter::Format() {
  // Bump the number when the layout above changes.
  return std::string("tavi-content package 1, libzip ") + LIBZIP_VERSION;
}

}  // namespace content
