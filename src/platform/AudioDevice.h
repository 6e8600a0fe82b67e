#pragma once
// AudioDevice: the audio output. It opens SDL's audio (the dummy driver when headless), mixes any
// number of playing sources on mixer channels, and counts the samples it has mixed: that count
// divided by the rate is the audio clock (monotonic from the opening), which App::audioClock()
// reads once Install() has run.
//
// Without a usable output it opens a silent one on SDL's dummy driver: clips still decode with
// their lengths, the run goes on without sound.
//
// Headless runs keep the App's default audio clock, the stepped frame time: SDL's dummy output
// consumes samples at its own pace, which would make tours depend on the machine's speed.

#include <atomic>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/Result.h"

namespace platform {

class App;

class AudioDevice {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kChannels = 16;

  // Opens the output; one device at a time. When no real output can be opened it opens a
  // silent one (see silent()); it fails only when not even that works.
  static Result<std::unique_ptr<AudioDevice>> Open();
  static AudioDevice* Current();
  // Whether clips can be decoded and played (an output is open).
  static bool IsOpen() { return Current() != nullptr; }
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  int rate() const { return rate_; }
  int outputChannels() const { return output_channels_; }
  int bytesPerFrame() const { return bytes_per_frame_; }
  // Seconds of sound mixed so far.
  double MixedSeconds() const;
  std::shared_ptr<Clock> clock() const { return clock_; }
  // Whether this output plays into nothing; then why the real one could not be opened.
  bool silent() const { return !silent_reason_.empty(); }
  const std::string& silentReason() const { return silent_reason_; }
  // Makes the mixed-samples clock the App's audio clock.
  void Install(App& app);

 private:
  AudioDevice() = default;
  static void PostMix(void* self, unsigned char* stream, int length);
  int rate_ = kRate;
  int output_channels_ = 2;
  int bytes_per_frame_ = 4;
  std::atomic<long long> frames_mixed_{0};
  std::shared_ptr<Clock> clock_;
  std::string silent_reason_;
};

}  // namespace platform
