#include "platform/AudioDevice.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include "platform/App.h"
#include "platform/DecodePool.h"

namespace platform {
namespace {

AudioDevice* g_device = nullptr;

class MixedSamplesClock : public Clock {
 public:
  explicit MixedSamplesClock(const AudioDevice& device) : device_(device) {}
  double Now() const override { return device_.MixedSeconds(); }

 private:
  const AudioDevice& device_;
};

}  // namespace

namespace {

// Opens SDL's audio and the mixer on the driver SDL picks (SDL_AUDIODRIVER, else the first
// that works); "" on success.
std::string OpenMixer() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::string("audio: ") + SDL_GetError();
  Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG);
  if (Mix_OpenAudio(AudioDevice::kRate, AUDIO_S16SYS, 2, 1024) != 0) {
    std::string why = std::string("audio output: ") + Mix_GetError();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return why;
  }
  return "";
}

}  // namespace

Result<std::unique_ptr<AudioDevice>> AudioDevice::Open() {
  using R = Result<std::unique_ptr<AudioDevice>>;
  if (g_device) return R::Fail("the audio output is already open");
  std::unique_ptr<AudioDevice> d(new AudioDevice());
  if (std::string why = OpenMixer(); !why.empty()) {
    // No sound card, no sound server: the mixer still runs on SDL's dummy driver, so clips
    // decode with their real lengths and every timing built on them holds; nothing is heard.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    std::string dummy = OpenMixer();
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    if (!dummy.empty()) return R::Fail(why + "; " + dummy);
    d->silent_reason_ = why;
  }
  int freq = 0, channels = 0;
  Uint16 format = 0;
  Mix_QuerySpec(&freq, &format, &channels);
  d->rate_ = freq;
  d->output_channels_ = channels;
  d->bytes_per_frame_ = channels * (SDL_AUDIO_BITSIZE(format) / 8);
  Mix_AllocateChannels(kChannels);
  d->clock_ = std::make_shared<MixedSamplesClock>(*d);
  Mix_SetPostMix(&AudioDevice::PostMix, d.get());
  g_device = d.get();
  return d;
}

AudioDevice* AudioDevice::Current() { return g_device; }

AudioDevice::~AudioDevice() {
  // A clip decoding on a worker while the output closes would wait forever on the mixer's lock.
  auto held = DecodePool::HoldJobs();
  Mix_SetPostMix(nullptr, nullptr);
  Mix_HaltChannel(-1);
  Mix_CloseAudio();
  Mix_Quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  if (g_device == this) g_device = nullptr;
}

void AudioDevice::PostMix(void* self, unsigned char*, int length) {
  // Runs on the audio thread; the count is the only thing it touches.
  auto* d = static_cast<AudioDevice*>(self);
  d->frames_mixed_.fetch_add(length / d->bytes_per_frame_, std::memory_order_relaxed);
}

double AudioDevice::MixedSeconds() const {
  return static_cast<double>(frames_mixed_.load(std::memory_order_relaxed)) / rate_;
}

void AudioDevice::Install(App& app) { app.SetAudioClock(clock_); }

}  // namespace platform
