#pragma once
// Cuts the long silence espeak-ng leaves after the last sound (about 0.7 s), keeping a short
// tail. The application waits a recording's full length before it goes on, so that silence
// would read as a pause between cards.

#include <string>

namespace content {

class WavTrim {
 public:
  static constexpr double kKeepSeconds = 0.15;
  static constexpr int kThreshold = 300;  // of 32767: below this counts as silence

  // Trims a 16-bit PCM WAV file's data in memory; returns an error text or empty. Data that is
  // all silence is left as it is.
  static std::string TrimTrailingSilence(std::string& wav);
};

}  // namespace content
