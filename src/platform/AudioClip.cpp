#include "platform/AudioClip.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <vector>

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

// A chunk no channel ever played, on any thread, possibly after the output closed: only memory.
void FreeUnplayed(Mix_Chunk* chunk) {
  if (chunk->allocated) SDL_free(chunk->abuf);
  SDL_free(chunk);
}

float Seconds(const Mix_Chunk* chunk, int bytes_per_frame, int rate) {
  return static_cast<float>(static_cast<double>(chunk->alen) / bytes_per_frame / rate);
}

// Whether the bytes begin as a sound the mixer knows (WAV, OGG, AIFF, FLAC, MP3 with or without
// its tag): anything else is decoded at once, so its error is the load's.
bool LooksLikeSound(const std::string& b) {
  for (const char* magic : {"RIFF", "OggS", "FORM", "fLaC", "ID3"})
    if (b.compare(0, std::char_traits<char>::length(magic), magic) == 0) return true;
  return b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && (static_cast<unsigned char>(b[1]) & 0xE0) == 0xE0;
}

// About ten seconds of output: the sounds of a few cards and the screen's own prompts.
std::atomic<std::size_t> g_budget{3u << 20};
// PCM held by clips and by finished background decodes not yet taken.
std::atomic<std::size_t> g_resident{0};

// Counts the chunk in if the budget has room (workers: keep it or let it go).
bool Reserve(std::size_t bytes) {
  std::size_t now = g_resident.load();
  while (now + bytes <= g_budget.load())
    if (g_resident.compare_exchange_weak(now, now + bytes)) return true;
  return false;
}

bool OnAChannel(const Mix_Chunk* chunk) {
  if (!AudioDevice::Current()) return false;
  for (int c = 0; c < AudioDevice::kChannels; ++c)
    if (Mix_Playing(c) && Mix_GetChunk(c) == chunk) return true;
  return false;
}

}  // namespace

// Clips holding PCM, least recently used first. Main thread.
struct AudioClip::Resident {
  static std::vector<const AudioClip*>& List() {
    static std::vector<const AudioClip*> list;
    return list;
  }
  static void Touch(const AudioClip* clip) {
    auto& list = List();
    list.erase(std::remove(list.begin(), list.end(), clip), list.end());
    list.push_back(clip);
  }
  // Lets the PCM of the least recently used clips go, but the newest (about to be played) and
  // those playing, until what is held fits the budget.
  static void Trim() {
    auto& list = List();
    for (size_t i = 0; i + 1 < list.size() && g_resident.load() > g_budget.load();) {
      const AudioClip* clip = list[i];
      if (!clip->encoded_ || clip->kept_ || OnAChannel(clip->chunk_)) {
        ++i;
        continue;
      }
      clip->Release();  // removes it from the list
    }
  }
};

struct AudioClip::Job : DecodeJob {
  std::shared_ptr<const std::string> bytes;
  int bytes_per_frame = 4, rate = AudioDevice::kRate;
  // Kept (and counted resident) when the budget had room, or always when it is wanted soon.
  Mix_Chunk* chunk = nullptr;
  std::atomic<bool> keep{false};
  float length = 0;
  bool decoded = false;
  std::string error;
  void Run() {
    Mix_Chunk* c = DecodeChunk(*bytes, error);
    if (!c) return;
    decoded = true;
    length = Seconds(c, bytes_per_frame, rate);
    const bool wanted = keep.load();
    if (wanted) g_resident += c->alen;
    if (wanted || Reserve(c->alen)) chunk = c;
    else FreeUnplayed(c);
  }
  ~Job() override {
    if (chunk) {
      g_resident -= chunk->alen;
      FreeUnplayed(chunk);
    }
  }
};

std::size_t AudioClip::residentBudget() { return g_budget.load(); }
void AudioClip::SetResidentBudget(std::size_t bytes) {
  g_budget = bytes;
  Resident::Trim();
}
std::size_t AudioClip::residentBytes() { return g_resident.load(); }

Result<std::shared_ptr<AudioClip>> AudioClip::DecodeInBackground(std::string bytes, std::string name) {
  AudioDevice* device = AudioDevice::Current();
  if (!device) return Fail(name + ": the audio output is not open");
  if (!LooksLikeSound(bytes)) return Decode(bytes, std::move(name));
  std::shared_ptr<AudioClip> clip(new AudioClip());
  clip->name_ = std::move(name);
  clip->encoded_ = std::make_shared<const std::string>(std::move(bytes));
  clip->StartDecode(false);
  return clip;
}

void AudioClip::StartDecode(bool keep) const {
  AudioDevice* device = AudioDevice::Current();
  auto job = std::make_shared<Job>();
  job->bytes = encoded_;
  job->bytes_per_frame = device->bytesPerFrame();
  job->rate = device->rate();
  job->keep = keep;
  job_ = job;
  DecodeJob::Start(job, [job = job.get()] { job->Run(); });
}

void AudioClip::Prefetch() const {
  if (job_) {
    bool finished = false;
    {
      std::lock_guard lock(job_->mutex);
      finished = job_->state == Job::State::Done;
      // Still to be decoded: the decode keeps what it makes.
      if (!finished) job_->keep = true;
    }
    if (!finished) return;
    TakeDecoded();  // done: no wait
  }
  if (chunk_) {
    Resident::Touch(this);  // about to be played: the last to let go
    return;
  }
  if (!encoded_ || !AudioDevice::Current()) return;
  StartDecode(true);
}

bool AudioClip::ready() const {
  if (job_) {
    std::lock_guard lock(job_->mutex);
    return job_->state == Job::State::Done;
  }
  return chunk_ || !encoded_ || !AudioDevice::Current();
}

void AudioClip::TakeDecoded() const {
  auto job = std::move(job_);
  job_.reset();
  if (job->ClaimOrWait()) job->Run();
  Mix_Chunk* chunk = nullptr;
  {
    std::lock_guard lock(job->mutex);
    chunk = job->chunk;
    job->chunk = nullptr;
    job->state = Job::State::Taken;
  }
  length_ = job->length;
  if (!job->decoded) {
    Log::Warning("sound " + name_ + ": " + job->error);
    encoded_.reset();
  }
  if (chunk) {
    chunk_ = chunk;  // counted resident by the worker
    Resident::Touch(this);
    Resident::Trim();
  }
}

void AudioClip::Hold(Mix_Chunk* chunk) const {
  chunk_ = chunk;
  g_resident += chunk->alen;
  Resident::Touch(this);
  Resident::Trim();
}

void AudioClip::Release() const {
  auto& list = Resident::List();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (!chunk_) return;
  g_resident -= chunk_->alen;
  // The mixer stops any channel still holding it.
  if (AudioDevice::Current()) Mix_FreeChunk(chunk_);
  else FreeUnplayed(chunk_);
  chunk_ = nullptr;
}

Mix_Chunk* AudioClip::chunk() const {
  Finish();
  if (chunk_) {
    Resident::Touch(this);
  } else if (encoded_ && AudioDevice::Current()) {
    std::string error;
    if (Mix_Chunk* decoded = DecodeChunk(*encoded_, error)) {
      Hold(decoded);
    } else {
      Log::Warning("sound " + name_ + ": " + error);
      encoded_.reset();
    }
  }
  return chunk_;
}

Result<std::shared_ptr<AudioClip>> AudioClip::Decode(const std::string& bytes, std::string name) {
  AudioDevice* device = AudioDevice::Current();
  if (!device) return Fail(name + ": the audio output is not open");
  std::string error;
  Mix_Chunk* chunk = DecodeChunk(bytes, error);
  if (!chunk) return Fail(name + ": " + error);
  std::shared_ptr<AudioClip> clip(new AudioClip());
  clip->name_ = std::move(name);
  clip->encoded_ = std::make_shared<const std::string>(bytes);
  clip->length_ = Seconds(chunk, device->bytesPerFrame(), device->rate());
  clip->Hold(chunk);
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
  if (chunk_ && AudioDevice::Current())
    for (int c = 0; c < AudioDevice::kChannels; ++c)
      if (Mix_GetChunk(c) == chunk_) Mix_HaltChannel(c);
  Release();
}

}  // namespace platform
