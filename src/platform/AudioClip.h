#pragma once
// AudioClip: a sound decoded to PCM in the mixer's output format (MP3, WAV or OGG in), with its
// length in seconds. Decoding needs the audio output to be open (AudioDevice).

#include <memory>
#include <string>

#include "platform/Result.h"

struct Mix_Chunk;

namespace platform {

class AudioClip {
 public:
  static Result<std::shared_ptr<AudioClip>> Decode(const std::string& bytes, std::string name);
  static Result<std::shared_ptr<AudioClip>> Load(const std::string& path);
  ~AudioClip();
  AudioClip(const AudioClip&) = delete;
  AudioClip& operator=(const AudioClip&) = delete;

  const std::string& name() const { return name_; }
  float length() const { return length_; }
  Mix_Chunk* chunk() const { return chunk_; }

 private:
  AudioClip() = default;
  Mix_Chunk* chunk_ = nullptr;
  float length_ = 0;
  std::string name_;
};

}  // namespace platform
