// Arbitrary bytes as a downloaded package: opening must fail with an error value or succeed,
// and every entry must then read as bytes or fail the same way. A crash, a hang or a sanitizer
// report is a finding.
#include <cstdint>
#include <string>

#include "platform/Log.h"
#include "platform/Package.h"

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
    (void)bytes;
  }
  return 0;
}
