#pragma once
// Readies a synthesized recording for encoding. Both speech engines leave silence around the
// word (espeak-ng about 0.7 s after it, Festival about 0.2 s before and after); the application
// waits a recording's full length before it goes on, so that silence would read as a pause
// between cards, and a lead delays the word after the child pressed OK. Their levels also differ
// by up to 16 dB from word to word, so each recording is brought to one loudness.

#include <string>

namespace content {

class WavTrim {
 public:
  static constexpr double kLeadSeconds = 0.05;
  static constexpr double kKeepSeconds = 0.15;
  // Of 32767: below this counts as silence. Low, about -50 dBFS, because a word's soft ends
  // ("th" in think, the released t of boat) come to little more; the engines' own silence stays
  // below a fifth of it.
  static constexpr int kThreshold = 100;

  // Loudness the levelling aims at (RMS), the highest peak it may produce and the most it may
  // amplify, all of full scale. The peak ceiling leaves room for the MP3 encoder's overshoot.
  static constexpr double kTargetRms = 0.08;
  static constexpr double kPeakCeiling = 0.7;
  static constexpr double kMaxGain = 4.0;

  // Trims a 16-bit PCM WAV file's data in memory to its sound plus a short lead and tail;
  // returns an error text or empty. Data that is all silence is left as it is.
  static std::string TrimSilence(std::string& wav);

  // Scales the samples towards kTargetRms, never past kPeakCeiling or kMaxGain; returns an
  // error text or empty. Silence is left as it is.
  static std::string Level(std::string& wav);
};

}  // namespace content
