#pragma once
// Audio in the form the speech recogniser takes: 16 kHz, mono, signed 16-bit samples.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace platform {

// The largest WAV file LoadSpeechWav reads (a minute of 48 kHz stereo 16-bit is 11 MiB).
inline constexpr unsigned long long kMaxSpeechWavBytes = 64ull << 20;

// Reads a WAV file of any rate, channel count and sample format SDL reads, converted.
Result<std::vector<int16_t>> LoadSpeechWav(const std::string& path);
// Converts interleaved signed 16-bit samples of `rate` and `channels`.
Result<std::vector<int16_t>> ConvertForSpeech(const int16_t* samples, size_t count, int rate, int channels);

}  // namespace platform
