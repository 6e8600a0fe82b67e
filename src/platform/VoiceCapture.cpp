/*
 * Opens the microphone through SDL and polls its queue on a worker thread, which measures loudness
 * and hands each piece to the sink. Owner and worker signal each other through atomics for stop,
 * level and finished. A stop request, a true from the sink or a stopped device ends the loop,
 * which then wakes the app.
 */
#include "platform/VoiceCapture.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/App.h"
#include "platform/Log.h"

namespace platform {

Result<std::unique_ptr<VoiceCapture>> VoiceCapture::Start(Sink sink) {
  using R = Result<std::unique_ptr<VoiceCapture>>;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return R::Fail(std::string("audio: ") + SDL_GetError());
  SDL_AudioSpec want{}, have{};
  want.freq = 16000;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 512;  // 32 ms: the meter moves and the end of speech is seen without delay
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
  if (device == 0) {
    // Copied first, because shutting the subsystem down may change SDL's error text.
    std::string why = std::string("no capture device: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return R::Fail(why);
  }
  std::unique_ptr<VoiceCapture> capture(new VoiceCapture());
  capture->device_ = device;
  capture->sink_ = std::move(sink);
  SDL_PauseAudioDevice(device, 0);
  // The worker reads device_ and sink_ without a lock, so both are set before it starts.
  capture->worker_ = std::thread([c = capture.get()] { c->Run(); });
  return R(std::move(capture));
}

VoiceCapture::~VoiceCapture() {
  stop_ = true;
  // Joined before the device closes, since the worker still dequeues from it; never destroy the
  // capture from inside the sink.
  if (worker_.joinable()) worker_.join();
  if (device_) {
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

void VoiceCapture::Run() {
  std::vector<int16_t> piece(1024);
  while (!stop_) {
    Uint32 got = SDL_DequeueAudio(device_, piece.data(), static_cast<Uint32>(piece.size() * sizeof(int16_t)));
    if (got == 0) {
      if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
        Log::Warning("VoiceCapture: the capture device stopped");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const size_t count = got / sizeof(int16_t);
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(piece[i]) * piece[i];
    // Speech sits some 30 dB below full scale: that is most of the meter.
    const double rms = std::sqrt(sum / static_cast<double>(count)) / 32768.0;
    // An rms of 0.0316 (-30 dB) gives sqrt(0.316), about 0.56; from 0.1 up the meter is full.
    level_ = static_cast<float>(std::clamp(std::sqrt(rms * 10), 0.0, 1.0));
    if (sink_(piece.data(), count)) break;
  }
  finished_ = true;
  App::WakeLoop();
}

}  // namespace platform
