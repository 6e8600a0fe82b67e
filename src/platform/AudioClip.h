#pragma once
// AudioClip: a sound (MP3, WAV or OGG in) with its length in seconds. Decoding needs the audio
// output to be open (AudioDevice).
//
// The mixer plays PCM in its output format (44.1 kHz stereo), several times the size of a mono
// recording and forty times its MP3. So a clip keeps its encoded bytes and holds its PCM only
// while it is playing or among the few most recently used: all the clips' PCM together stays
// within residentBudget(), the least recently used that is not playing goes first, and a clip
// whose PCM went decodes it again when it is played next. Its length is known from the first
// decode and stays.
//
// DecodeInBackground decodes on a worker thread (a scene's dozen prompts would otherwise hold up
// the frame that opens it); the worker keeps the PCM only while the budget has room. The first use
// of the sound (playing it, its length) waits for the rest of the decode if it is not done, or
// decodes there if no worker began.

#include <cstddef>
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
  // The PCM to play, decoded again if it had gone; counts as a use. Null for a sound that
  // cannot be decoded.
  Mix_Chunk* chunk() const;
  // A sound about to be played (the next card's) has its PCM decoded again in the background if
  // it went, so playing it takes no decode in the frame. Main thread.
  void Prefetch() const;
  // Keeps the PCM for good once decoded, outside the budget's choice: for a short prompt that a
  // key may play at any moment, whose decode would otherwise fall in that key's frame.
  void KeepResident() const { kept_ = true; }
  // The PCM if it is held now; never decodes.
  Mix_Chunk* residentChunk() const { return chunk_; }
  // Whether playing it now costs no decode in the frame: its PCM is held, its background decode
  // has finished, or it cannot be decoded at all.
  bool ready() const;

  // The PCM all clips hold at most (besides that of clips playing), in bytes; and what they hold
  // now. Main thread.
  static std::size_t residentBudget();
  static void SetResidentBudget(std::size_t bytes);
  static std::size_t residentBytes();

  struct Job;
  struct Resident;

 private:
  AudioClip() = default;
  void Finish() const {
    if (job_) TakeDecoded();
  }
  void TakeDecoded() const;
  void StartDecode(bool keep) const;
  void Hold(Mix_Chunk* chunk) const;
  void Release() const;
  mutable Mix_Chunk* chunk_ = nullptr;
  mutable bool kept_ = false;
  mutable float length_ = 0;
  mutable std::shared_ptr<Job> job_;
  // The encoded sound the PCM is decoded from again; none once it proved undecodable.
  mutable std::shared_ptr<const std::string> encoded_;
  std::string name_;
};

}  // namespace platform
