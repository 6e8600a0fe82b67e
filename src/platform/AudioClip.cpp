#include "platform/AudioClip.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include "platform/AudioDevice.h"

namespace platform {
namespace {

Result<std::shared_ptr<AudioClip>> Fail(const std::string& text) {
  return Result<std::shared_ptr<AudioClip>>::Fail(text);
}

}  // namespace

Result<std::shared_ptr<AudioClip>> AudioClip::Decode(const std::string& bytes, std::string name) {
  AudioDevice* device = AudioDevice::Current();
  if (!device) return Fail(name + ": the audio output is not open");
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  Mix_Chunk* chunk = rw ? Mix_LoadWAV_RW(rw, 1) : nullptr;
  if (!chunk) return Fail(name + ": not a sound the mixer can decode (" + Mix_GetError() + ")");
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
  // A chunk may still be on a channel; halt those before freeing it.
  if (chunk_ && AudioDevice::Current()) {
    for (int c = 0; c < AudioDevice::kChannels; ++c)
      if (Mix_GetChunk(c) == chunk_) Mix_HaltChannel(c);
    Mix_FreeChunk(chunk_);
  }
}

}  // namespace platform
