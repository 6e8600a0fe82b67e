// Arbitrary bytes as a downloaded package: opening must fail with an error value or succeed,
// every entry must then read as bytes or fail the same way, and every entry whose header reads
// as a picture is decoded, straight and as the package's sprite (with its size checks), within
// the fuzzer's memory limit. A crash, a hang, a sanitizer report or running out of memory is a
// finding.
#include <cstdint>
#include <string>

#include "platform/Log.h"
#include "platform/Package.h"
#include "platform/Texture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = [] {
    platform::Log::ClearSinks();
    return true;
  }();
  (void)quiet;
  auto package = platform::Package::FromBytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
  if (!package) return 0;
  for (const auto& name : package.value()->entryNames()) {
    auto bytes = package.value()->LoadBytes(name);
    if (!bytes || !platform::Texture::CheckPicture(bytes.value())) continue;
    // A pixel read back: the decoded surface is the size its header gave.
    if (auto t = platform::Texture::Decode(bytes.value(), name))
      (void)t.value()->GetPixel(t.value()->width() - 1, t.value()->height() - 1);
    if (package.value()->Contains(name, platform::AssetKind::Sprite)) (void)package.value()->LoadSprite(name);
  }
  return 0;
}
