#include "WavTrim.h"

#include <cstdint>
#include <cstring>
#include <cstdlib>

namespace content {
namespace {

uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

uint16_t Le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}

void PutLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::string WavTrim::TrimTrailingSilence(std::string& wav) {
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
    return "not a WAV file";
  }
  uint16_t channels = 0;
  uint16_t bits = 0;
  uint32_t rate = 0;
  size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    const std::string id = wav.substr(pos, 4);
    uint32_t size = Le32(wav, pos + 4);
    const size_t body = pos + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= wav.size()) {
      if (Le16(wav, body) != 1) return "WAV is not PCM";
      channels = Le16(wav, body + 2);
      rate = Le32(wav, body + 4);
      bits = Le16(wav, body + 14);
    } else if (id == "data") {
      if (bits != 16 || channels == 0 || rate == 0) return "WAV is not 16-bit PCM";
      // espeak-ng writes 0xFFFFFFFF-style sizes when streaming; trust the file length then.
      if (body + size > wav.size()) size = static_cast<uint32_t>(wav.size() - body);
      const size_t frame = 2u * channels;
      const size_t frames = size / frame;
      size_t last = frames;  // one past the last loud frame
      while (last > 0) {
        bool loud = false;
        for (uint16_t c = 0; c < channels && !loud; ++c) {
          const auto sample = static_cast<int16_t>(Le16(wav, body + (last - 1) * frame + 2u * c));
          loud = std::abs(static_cast<int>(sample)) > kThreshold;
        }
        if (loud) break;
        --last;
      }
      if (last == 0) return {};
      const size_t keep = std::min(frames, last + static_cast<size_t>(kKeepSeconds * rate));
      const auto new_size = static_cast<uint32_t>(keep * frame);
      wav.resize(body + new_size);
      PutLe32(wav, pos + 4, new_size);
      PutLe32(wav, 4, static_cast<uint32_t>(wav.size() - 8));
      return {};
    }
    pos = body + size + (size & 1);
  }
  return "WAV has no data";
}

}  // namespace content
