/*
 * Plays a clip on a mixer channel while judging progress by the App's audio clock, not by the
 * channel. Play records the clip and start time, and isPlaying and time derive their answers from
 * these, so both work even when no channel was obtained. Stop resets that state and also runs on
 * disable, on destruction and before each Play.
 */
#include "platform/AudioSource.h"

#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>

#include "platform/App.h"
#include "platform/AudioDevice.h"

namespace platform {

// Copies only the settings; the playback state keeps its defaults, so the copy starts stopped and
// holds no claim on the original's channel.
AudioSource::AudioSource(const AudioSource& other)
    : ComponentOf<AudioSource>(other),
      clip(other.clip),
      volume(other.volume),
      loop(other.loop),
      playOnAwake(other.playOnAwake) {}

AudioSource::~AudioSource() { Stop(); }

double AudioSource::Now() const {
  App* app = App::Current();
  return app ? app->audioClock().Now() : 0;
}

void AudioSource::Start() {
  if (playOnAwake) Play();
}

void AudioSource::OnDisable() { Stop(); }

void AudioSource::Play() {
  Stop();
  if (!clip) return;
  // Held apart from clip, so reassigning clip mid-play leaves the timing and Stop on the sound
  // that was started.
  playing_ = clip;
  started_at_ = Now();
  playing_flag_ = true;
  if (Mix_Chunk* chunk = AudioDevice::Current() ? clip->chunk() : nullptr) {
    channel_ = Mix_PlayChannel(-1, chunk, loop ? -1 : 0);
    if (channel_ >= 0) Mix_Volume(channel_, static_cast<int>(std::lround(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME)));
  }
}

void AudioSource::PlayOneShot(const std::shared_ptr<AudioClip>& one_shot) {
  Mix_Chunk* chunk = one_shot && AudioDevice::Current() ? one_shot->chunk() : nullptr;
  if (!chunk) return;
  // The channel is not stored, so Stop does not track this sound.
  int c = Mix_PlayChannel(-1, chunk, 0);
  if (c >= 0) Mix_Volume(c, static_cast<int>(std::lround(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME)));
}

void AudioSource::Stop() {
  // Only halt the channel while it still plays our clip: the mixer reuses free channels.
  if (channel_ >= 0 && AudioDevice::Current() && playing_ && Mix_Playing(channel_) &&
      Mix_GetChunk(channel_) == playing_->residentChunk())
    Mix_HaltChannel(channel_);
  channel_ = -1;
  playing_flag_ = false;
  playing_.reset();
}

bool AudioSource::isPlaying() const {
  if (!playing_flag_ || !playing_) return false;
  if (loop) return true;
  return Now() - started_at_ < playing_->length();
}

float AudioSource::time() const {
  if (!isPlaying()) return 0;
  double t = Now() - started_at_;
  // A looping 2 s clip at t = 5 gives 1; the length check avoids fmod by zero.
  return static_cast<float>(loop && playing_->length() > 0 ? std::fmod(t, playing_->length()) : t);
}

}  // namespace platform
