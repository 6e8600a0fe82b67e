/*
 * Edits a WAV file held in a string, in place. TrimSilence and Level each call FindPcm to walk the
 * chunks and locate the samples, so neither depends on the other having run. TrimSilence removes
 * frames and rewrites the two size fields; Level changes sample values and keeps the length. When
 * FindPcm reports an error, the data is left untouched.
 */
#include "WavTrim.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Where the samples of a 16-bit PCM WAV file are.
struct PcmData {
  size_t header = 0;  // the data chunk's header
  size_t body = 0;    // its first sample
  size_t frames = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;

  size_t FrameBytes() const { return 2u * channels; }
  int16_t Sample(const std::string& wav, size_t frame, uint16_t channel) const {
    return static_cast<int16_t>(Le16(wav, body + frame * FrameBytes() + 2u * channel));
  }
  // One channel above the threshold is enough. Widening to int first matters because the absolute
  // value of -32768 does not fit in 16 bits.
  bool Loud(const std::string& wav, size_t frame) const {
    for (uint16_t c = 0; c < channels; ++c) {
      if (std::abs(static_cast<int>(Sample(wav, frame, c))) > WavTrim::kThreshold) return true;
    }
    return false;
  }
};

std::string FindPcm(const std::string& wav, PcmData& pcm) {
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
    return "not a WAV file";
  }
  uint16_t bits = 0;
  size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    const std::string id = wav.substr(pos, 4);
    uint32_t size = Le32(wav, pos + 4);
    const size_t body = pos + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= wav.size()) {
      if (Le16(wav, body) != 1) return "WAV is not PCM";
      pcm.channels = Le16(wav, body + 2);
      pcm.rate = Le32(wav, body + 4);
      bits = Le16(wav, body + 14);
    } else if (id == "data") {
      // bits is still 0 if no format chunk came before the data, so that order is refused here as
      // well.
      if (bits != 16 || pcm.channels == 0 || pcm.rate == 0) return "WAV is not 16-bit PCM";
      // espeak-ng writes 0xFFFFFFFF-style sizes when streaming; trust the file length then.
      if (body + size > wav.size()) size = static_cast<uint32_t>(wav.size() - body);
      pcm.header = pos;
      pcm.body = body;
      // Rounds down to whole frames; an incomplete one at the end is not counted.
      pcm.frames = size / pcm.FrameBytes();
      return {};
    }
    // Chunks are padded to an even length: a body of 5 bytes takes up 6, though its size field
    // says 5.
    pos = body + size + (size & 1);
  }
  return "WAV has no data";
}

}  // namespace

std::string WavTrim::TrimSilence(std::string& wav) {
  PcmData pcm;
  if (auto error = FindPcm(wav, pcm); !error.empty()) return error;
  size_t first = 0;  // the first loud frame
  while (first < pcm.frames && !pcm.Loud(wav, first)) ++first;
  // Past this point a loud frame exists, which is what stops the backward search below.
  if (first == pcm.frames) return {};
  size_t last = pcm.frames;  // one past the last loud frame
  while (!pcm.Loud(wav, last - 1)) --last;
  // At 22050 Hz the lead is 1102 frames, so a sound starting at frame 5000 is cut from frame 3898.
  const size_t lead = static_cast<size_t>(kLeadSeconds * pcm.rate);
  const size_t begin = first > lead ? first - lead : 0;
  const size_t end = std::min(pcm.frames, last + static_cast<size_t>(kKeepSeconds * pcm.rate));
  const size_t frame = pcm.FrameBytes();
  // The tail goes first, while offsets counted from the body still hold. This erase runs to the
  // end of the string, so chunks after the samples go too.
  wav.erase(pcm.body + end * frame);
  wav.erase(pcm.body, begin * frame);
  const auto new_size = static_cast<uint32_t>((end - begin) * frame);
  PutLe32(wav, pcm.header + 4, new_size);
  // The RIFF size leaves out its own 8-byte header.
  PutLe32(wav, 4, static_cast<uint32_t>(wav.size() - 8));
  return {};
}

std::string WavTrim::Level(std::string& wav) {
  PcmData pcm;
  if (auto error = FindPcm(wav, pcm); !error.empty()) return error;
  const size_t count = pcm.frames * pcm.channels;
  double squares = 0;
  int peak = 0;
  for (size_t i = 0; i < count; ++i) {
    const int s = static_cast<int16_t>(Le16(wav, pcm.body + 2 * i));
    squares += static_cast<double>(s) * s;
    peak = std::max(peak, std::abs(s));
  }
  // Also keeps the divisions below from meeting zero: with no samples, or only zeros, peak is 0.
  if (peak <= kThreshold) return {};
  const double rms = std::sqrt(squares / static_cast<double>(count)) / 32767.0;
  // The smallest limit wins. With an RMS of 0.01 and a peak of 3000, the target asks for 8 and the
  // ceiling allows about 7.6, so kMaxGain sets 4. An RMS of 0.16 gives at most 0.5, making the
  // recording quieter.
  const double gain = std::min({kTargetRms / rms, kPeakCeiling * 32767.0 / peak, kMaxGain});
  for (size_t i = 0; i < count; ++i) {
    const size_t at = pcm.body + 2 * i;
    const long scaled = std::lround(static_cast<int16_t>(Le16(wav, at)) * gain);
    const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(scaled, -32768L, 32767L)));
    wav[at] = static_cast<char>(s & 0xff);
    wav[at + 1] = static_cast<char>(s >> 8);
  }
  return {};
}

}  // namespace content
