#include "WavTrim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using content::WavTrim;

std::string Wav(const std::vector<int16_t>& samples, uint32_t rate = 1000) {
  auto le32 = [](uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
  std::string data;
  for (int16_t x : samples) data += le16(static_cast<uint16_t>(x));
  std::string fmt = le16(1) + le16(1) + le32(rate) + le32(rate * 2) + le16(2) + le16(16);
  std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" + le32(static_cast<uint32_t>(data.size())) + data;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// Sound for `loud` samples, then `quiet` samples of near-silence, at 1000 samples a second.
std::vector<int16_t> Tone(int loud, int quiet) {
  std::vector<int16_t> s;
  for (int i = 0; i < loud; ++i) s.push_back(i % 2 ? 8000 : -8000);
  for (int i = 0; i < quiet; ++i) s.push_back(i % 2 ? 40 : -40);
  return s;
}

TEST(WavTrimTest, KeepsASoundAndAShortTail) {
  struct Case {
    const char* name;
    std::vector<int16_t> samples;
    size_t samples_after;
  };
  const Case cases[] = {
      {"long tail cut to 150 ms", Tone(300, 700), 450},
      {"short tail kept", Tone(300, 100), 400},
      {"no tail", Tone(300, 0), 300},
      {"all silence left alone", Tone(0, 500), 500},
  };
  for (const auto& c : cases) {
    std::string wav = Wav(c.samples);
    ASSERT_EQ(WavTrim::TrimTrailingSilence(wav), "") << c.name;
    EXPECT_EQ(wav, Wav(std::vector<int16_t>(c.samples.begin(), c.samples.begin() + c.samples_after)))
        << c.name;
  }
}

TEST(WavTrimTest, RejectsWhatItCannotRead) {
  struct Case {
    const char* name;
    std::string data;
  };
  std::string eight_bit = Wav(Tone(10, 10));
  eight_bit[34] = 8;  // bits per sample
  const Case cases[] = {
      {"not RIFF", "hello world, this is not a wav"},
      {"8-bit", eight_bit},
      {"no data chunk", Wav({}).substr(0, 36)},
  };
  for (const auto& c : cases) {
    std::string wav = c.data;
    EXPECT_NE(WavTrim::TrimTrailingSilence(wav), "") << c.name;
  }
}

}  // namespace
