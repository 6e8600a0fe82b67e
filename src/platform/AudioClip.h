#pragma once
// AudioClip: a sound decoded to PCM in the mixer's output format (MP3, WAV or OGG in), with its
// length in seconds. Decoding needs the audio output to be open (AudioDevice).
//
// DecodeInBackground decodes on a worker thread (a scene's dozen prompts would otherwise hold up
// the frame that opens it); the first use of the sound (playing it, its length) takes the PCM,
// waiting for the rest of the decode if it is not done, or decoding there if no worker began.

#include <memory>
#include <string>

#include "platform/Result.h"

struct Mix_Chunk;

namespace platform {

class AudioClip {
 public:
  static Result<std::shared_ptr<AudioClip>> Decode(const std::string& bytes, std::string name);
  static Result<std::shared_ptr<AudioClip>> Load(const std::string& path);
  // The bytes must be a sound the mixer can decode; a sound that turns out not to be decodes to
  // silence (no chunk, length 0) and is logged.
  static Result<std::shared_ptr<AudioClip>> DecodeInBackground(std::string bytes, std::string name);
  ~AudioClip();
  AudioClip(const AudioClip&) = delete;
  AudioClip& operator=(const AudioClip&) = delete;

  const std::string& name() const { return name_; }
  float length() const {
    Finish();
    return length_;
  }
  Mix_Chunk* chunk() const {
    Finish();
    return chunk_;
  }

  struct Job;

 private:
  AudioClip() = default;
  void Finish() const {
    if (job_) TakeDecoded();
  }
  void TakeDecoded() const;
  mutable Mix_Chunk* chunk_ = nullptr;
  mutable float length_ = 0;
  mutable std::shared_ptr<Job> job_;
  std::string name_;
};

}  // namespace platform
