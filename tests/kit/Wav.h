#pragma once
// WAV bytes built in memory: 16-bit PCM of silence or a sine tone, for clips of a known length.
// The mixer recognises a WAV by its header, whatever the file is called.

#include <cmath>
#include <cstdint>
#include <string>

namespace test_kit {

enum class WavSound { Silence, Tone };

struct WavShape {
  int rate = 44100;
  int channels = 1;
  WavSound sound = WavSound::Silence;
};

inline std::string Wav(double seconds, WavShape shape = {}) {
  auto u32 = [](std::string& s, uint32_t v) { for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i)); };
  auto u16 = [](std::string& s, uint16_t v) { s += static_cast<char>(v); s += static_cast<char>(v >> 8); };
  const int frames = static_cast<int>(seconds * shape.rate);
  const auto channels = static_cast<uint16_t>(shape.channels);
  std::string data;
  data.reserve(static_cast<size_t>(frames) * 2 * channels);
  for (int i = 0; i < frames; ++i) {
    int16_t v = shape.sound == WavSound::Tone
                    ? static_cast<int16_t>(6000 * std::sin(2 * 3.14159265 * 440 * i / shape.rate))
                    : 0;
    for (int c = 0; c < channels; ++c) u16(data, static_cast<uint16_t>(v));
  }
  std::string w = "RIFF";
  u32(w, 36 + static_cast<uint32_t>(data.size()));
  w += "WAVEfmt ";
  u32(w, 16); u16(w, 1); u16(w, channels); u32(w, static_cast<uint32_t>(shape.rate));
  u32(w, static_cast<uint32_t>(shape.rate) * 2 * channels); u16(w, static_cast<uint16_t>(2 * channels)); u16(w, 16);
  w += "data";
  u32(w, static_cast<uint32_t>(data.size()));
  return w + data;
}

}  // namespace test_kit
