/*
 * Runs WavTrim over WAV files built in memory, so expected results can be worked out by hand. Tone
 * makes the samples and Wav puts a header before them; TrimSilence or Level then edits the string
 * in place and returns an empty string on success. Trimmed files are compared byte for byte,
 * levelled ones measured with PeakAndRms.
 */
#include "WavTrim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using content::WavTrim;

// Builds a mono 16-bit PCM file whose samples start at byte 44, an offset PeakAndRms relies on. At
// the default rate one sample lasts one millisecond, so sample counts read as milliseconds.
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

// `lead` samples of near-silence, sound for `loud` samples, then `quiet` samples of near-silence,
// at 1000 samples a second.
std::vector<int16_t> Tone(int loud, int quiet, int lead = 0, int16_t level = 8000) {
  // Flipping the sign on each sample keeps the magnitude constant, so a purely loud tone has peak
  // and RMS both equal to level.
  std::vector<int16_t> s;
  for (int i = 0; i < lead; ++i) s.push_back(i % 2 ? 40 : -40);
  for (int i = 0; i < loud; ++i) s.push_back(i % 2 ? level : static_cast<int16_t>(-level));
  for (int i = 0; i < quiet; ++i) s.push_back(i % 2 ? 40 : -40);
  return s;
}

TEST(WavTrimTest, KeepsASoundWithAShortLeadAndTail) {
  struct Case {
    const char* name;
    std::vector<int16_t> samples;
    size_t first_kept, samples_after;
  };
  // Up to 50 samples of lead and 150 of tail stay: with 200 lead, 300 loud and 700 quiet, the
  // first kept is 200 - 50 = 150 and 500 remain.
  const Case cases[] = {
      {"long tail cut to 150 ms", Tone(300, 700), 0, 450},
      {"short tail kept", Tone(300, 100), 0, 400},
      {"no tail", Tone(300, 0), 0, 300},
      {"all silence left alone", Tone(0, 500), 0, 500},
      {"long lead cut to 50 ms", Tone(300, 0, 200), 150, 300 + 50},
      {"short lead kept", Tone(300, 100, 30), 0, 430},
      {"lead and tail both cut", Tone(300, 700, 200), 150, 50 + 300 + 150},
  };
  for (const auto& c : cases) {
    std::string wav = Wav(c.samples);
    ASSERT_EQ(WavTrim::TrimSilence(wav), "") << c.name;
    const auto first = c.samples.begin() + static_cast<long>(c.first_kept);
    // Comparing with a newly built file also checks the RIFF and data sizes in the header, not
    // just the samples kept.
    EXPECT_EQ(wav, Wav(std::vector<int16_t>(first, first + static_cast<long>(c.samples_after)))) << c.name;
  }
}

// Peak and RMS of the samples, as fractions of full scale.
std::pair<double, double> PeakAndRms(const std::string& wav) {
  double squares = 0;
  int peak = 0;
  const size_t count = (wav.size() - 44) / 2;
  for (size_t i = 0; i < count; ++i) {
    // Low byte first; the cast restores the sign, so bytes C0 E0 make 0xE0C0 and then -8000.
    const auto s = static_cast<int16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) |
                                        static_cast<unsigned char>(wav[45 + 2 * i]) << 8);
    squares += static_cast<double>(s) * s;
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  return {peak / 32767.0, std::sqrt(squares / static_cast<double>(count)) / 32767.0};
}

TEST(WavTrimTest, LevelsLoudnessWithoutPassingThePeakCeiling) {
  // Sound made of a short loud part over a quieter body, as speech is: `loud` samples at `peak`
  // then the rest of 900 at `body`.
  auto body_with_peak = [](int loud, int16_t peak, int16_t body) {
    std::vector<int16_t> s = Tone(900, 0, 0, body);
    for (int i = 0; i < loud; ++i) s[static_cast<size_t>(i)] = i % 2 ? peak : static_cast<int16_t>(-peak);
    return s;
  };
  struct Case {
    const char* name;
    std::vector<int16_t> samples;
    double peak, rms;  // expected afterwards, of full scale
  };
  // A gain leaves the ratio of peak to RMS alone. The first case has RMS sqrt((10 * 6000^2 + 890 *
  // 1000^2) / 900), about 1178.5, and ratio 5.09, so a peak of 0.4073 goes with an RMS near 0.08.
  // In the second the ratio is 10.95, and the ceiling holds the RMS at 0.0639.
  const Case cases[] = {
      {"speech-like sound raised to the target", body_with_peak(10, 6000, 1000), 0.4073, WavTrim::kTargetRms},
      {"sharp peak stops the gain at the ceiling", body_with_peak(4, 8000, 500), WavTrim::kPeakCeiling, 0.0639},
      {"full-scale sound lowered to the target", Tone(300, 0, 0, 32767), WavTrim::kTargetRms, WavTrim::kTargetRms},
      {"very quiet sound raised at most four times", Tone(300, 0, 0, 400), 1600 / 32767.0, 1600 / 32767.0},
  };
  for (const auto& c : cases) {
    std::string wav = Wav(c.samples);
    ASSERT_EQ(WavTrim::Level(wav), "") << c.name;
    const auto [peak, rms] = PeakAndRms(wav);
    EXPECT_NEAR(peak, c.peak, 0.01) << c.name;
    EXPECT_NEAR(rms, c.rms, 0.002) << c.name;
    EXPECT_LE(peak, WavTrim::kPeakCeiling + 1e-4) << c.name;
  }
  std::string silence = Wav(Tone(0, 500));
  const std::string before = silence;
  ASSERT_EQ(WavTrim::Level(silence), "");
  EXPECT_EQ(silence, before);  // noise is not raised into hiss
}

TEST(WavTrimTest, RejectsWhatItCannotRead) {
  struct Case {
    const char* name;
    std::string data;
  };
  std::string eight_bit = Wav(Tone(10, 10));
  // Byte 34 is the field's low byte: 12 bytes up to the fmt chunk, 8 of chunk header, then 14 into
  // its body.
  eight_bit[34] = 8;  // bits per sample
  const Case cases[] = {
      {"not RIFF", "hello world, this is not a wav"},
      {"8-bit", eight_bit},
      {"no data chunk", Wav({}).substr(0, 36)},
  };
  for (const auto& c : cases) {
    std::string wav = c.data;
    EXPECT_NE(WavTrim::TrimSilence(wav), "") << c.name;
    // Level gets a new copy, because TrimSilence works on the string in place.
    wav = c.data;
    EXPECT_NE(WavTrim::Level(wav), "") << c.name;
  }
}

}  // namespace
