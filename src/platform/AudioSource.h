#pragma once
// AudioSource: an audio player with a current clip. Play starts the clip (cutting off what this
// source was playing), PlayOneShot adds a clip on top without touching the current one, Stop
// ends the current clip. isPlaying is measured on the App's audio clock against the clip's
// length, so it agrees with the clock that screens time themselves by — also headless, where
// the output is SDL's dummy driver.

#include <memory>

#include "platform/AudioClip.h"
#include "platform/Component.h"

namespace platform {

class AudioSource : public ComponentOf<AudioSource> {
 public:
  std::shared_ptr<AudioClip> clip;
  float volume = 1;
  bool loop = false;
  bool playOnAwake = false;

  AudioSource() = default;
  AudioSource(const AudioSource& other);
  ~AudioSource() override;

  std::string TypeName() const override { return "AudioSource"; }
  void Play();
  void PlayOneShot(const std::shared_ptr<AudioClip>& one_shot);
  void Stop();
  bool isPlaying() const;
  // Seconds into the current clip.
  float time() const;

  BOOST_DESCRIBE_CLASS(AudioSource, (), (clip, volume, loop, playOnAwake, Play, Stop), (), ())

 protected:
  void Start() override;
  void OnDisable() override;

 private:
  double Now() const;
  int channel_ = -1;
  std::shared_ptr<AudioClip> playing_;
  double started_at_ = 0;
  bool playing_flag_ = false;
};

}  // namespace platform
