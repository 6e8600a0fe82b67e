#pragma once
// VoiceCapture: the microphone, open only while listening. Starting it opens the default capture
// device at 16 kHz mono (SDL converts); a worker thread of its own takes the audio from the
// device as it comes and hands it to a sink on that thread, until the sink has heard enough or
// the capture is stopped. Nothing is kept or written: the audio lives only in the worker's buffer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/Result.h"

namespace platform {

class VoiceCapture {
 public:
  // Takes a piece of audio on the worker; true when listening should end.
  using Sink = std::function<bool(const int16_t* pcm, size_t count)>;

  // Opens the device and starts the worker; fails with the reason when there is no capture
  // device (the dummy and most headless drivers have none).
  static Result<std::unique_ptr<VoiceCapture>> Start(Sink sink);
  // Stops the worker and closes the device.
  ~VoiceCapture();
  VoiceCapture(const VoiceCapture&) = delete;
  VoiceCapture& operator=(const VoiceCapture&) = delete;

  // True once the sink said enough (or the device failed): the owner then reads its result.
  bool finished() const { return finished_.load(); }
  // Loudness of the latest piece, 0 (silence) to 1, for a level meter.
  float level() const { return level_.load(); }

 private:
  VoiceCapture() = default;
  void Run();

  uint32_t device_ = 0;
  Sink sink_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<float> level_{0};
};

}  // namespace platform
