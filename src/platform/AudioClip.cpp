#include "platform/AudioClip.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include "platform/AudioDevice.h"
#include "platform/DecodePool.h"
#include "platform/Log.h"

namespace platform {
namespace {

Result<std::shared_ptr<AudioClip>> Fail(const std::string& text) {
  return Result<std::shared_ptr<AudioClip>>::Fail(text);
}

// Runs on worker threads too: the mixer's decoders keep their state per sound once the output
// is open.
Mix_Chunk* DecodeChunk(const std::string& bytes, std::string& error) {
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  Mix_Chunk* chunk = rw ? Mix_LoadWAV_RW(rw, 1) : nullptr;
  if (!chunk) error = std::string("not a sound the mixer can decode (") + Mix_GetError() + ")";
  return chunk;
}

// Whether the bytes begin as a sound the mixer knows (WAV, OGG, AIFF, FLAC, MP3 with or without
// its tag): anything else is decoded at once, so its error is the load's.
bool LooksLikeSound(const std::string& b) {
  for (const char* magic : {"RIFF", "OggS", "FORM", "fLaC", "ID3"})
    if (b.compare(0, std::char_traits<char>::length(magic), magic) == 0) return true;
  return b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && (static_cast<unsigned char>(b[1]) & 0xE0) == 0xE0;
}

}  // namespace

struct AudioClip::Job : DecodeJob {
  std::string bytes;
  Mix_Chunk* chunk = nullptr;  // owned by the job until taken; never played before that
  std::string error;
  ~Job() override {
    // Possibly on a worker, possibly after the output closed: a chunk never played is only memory.
    if (chunk) {
      if (chunk->allocated) SDL_free(chunk->abuf);
      SDL_free(chunk);
    }
  }
};

Result<std::shared_ptr<AudioClip>> AudioClip::DecodeInBackground(std::string bytes, std::string name) {
  if (!AudioDevice::Current()) return Fail(name + ": the audio output is not open");
  if (!LooksLikeSound(bytes)) return Decode(bytes, std::move(name));
  std::shared_ptr<AudioClip> clip(new AudioClip());
  clip->name_ = std::move(name);
  auto job = std::make_shared<Job>();
  job->bytes = std::move(bytes);
  clip->job_ = job;
  DecodeJob::Start(job, [job = job.get()] { job->chunk = DecodeChunk(job->bytes, job->error); });
  return clip;
}

void AudioClip::TakeDecoded() const {
  auto job = std::move(job_);
  job_.reset();
  if (job->ClaimOrWait()) {
    job->chunk = DecodeChunk(job->bytes, job->error);
  }
  {
    std::lock_guard lock(job->mutex);
    chunk_ = job->chunk;
    job->chunk = nullptr;
    job->state = Job::State::Taken;
  }
  AudioDevice* device = AudioDevice::Current();
  if (!chunk_) Log::Warning("sound " + name_ + ": " + job->error);
  else if (device)
    length_ = static_cast<float>(static_cast<double>(chunk_->alen) / device->bytesPerFrame() / device->rate());
}
Result<std::shared_ptr<AudioClip>> AudioClip::Decode(const std::string& bytes, std::string name) {
  AudioDevice* device = AudioDevice::Current();
  if (!device) return Fail(name + ": the audio output is not open");
  std::string error;
  Mix_Chunk* chunk = DecodeChunk(bytes, error);
  if (!chunk) return Fail(name + ": " + error);
  std::shared_ptr<AudioClip> clip(new AudioClip());
  clip->chunk_ = chunk;
  clip->name_ = std::move(name);
  clip->length_ = static_cast<float>(static_cast<double>(chunk->alen) / device->bytesPerFrame() / device->rate());
  return clip;
}

Result<std::shared_ptr<AudioClip>> AudioClip::Load(const std::string& path) {
  SDL_RWops* rw = SDL_RWFromFile(path.c_str(), "rb");
  if (!rw) return Fail(path + ": cannot open (" + SDL_GetError() + ")");
  Sint64 size = SDL_RWsize(rw);
  std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  size_t got = bytes.empty() ? 0 : SDL_RWread(rw, bytes.data(), 1, bytes.size());
  SDL_RWclose(rw);
  if (got != bytes.size()) return Fail(path + ": cannot read");
  return Decode(bytes, path);
}

AudioClip::~AudioClip() {
  if (job_) job_->Abandon();
  // A chunk may still be on a channel; halt those before freeing it.
  if (chunk_ && AudioDevice::Current()) {
    for (int c = 0; c < AudioDevice::kChannels; ++c)
      if (Mix_GetChunk(c) == chunk_) Mix_HaltChannel(c);
    Mix_FreeChunk(chunk_);
  }
}

}  // namespace platform
