#include "platform/Texture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/App.h"
#include "platform/DecodePool.h"
#include "platform/Log.h"

namespace platform {

// A background decode, shared by the texture, the worker and the hand-over list.
struct Texture::Job : DecodeJob {
  std::shared_ptr<const std::string> bytes;
  SDL_Surface* surface = nullptr;  // owned by the job until taken
  Box core;
  std::string error;
  ~Job() override {
    if (surface) SDL_FreeSurface(surface);
  }
};

namespace {
// Generations of the renderers that are alive; copies made for one that is gone were freed
// with it.
std::vector<std::uint64_t>& LiveGenerations() {
  static std::vector<std::uint64_t> live;
  return live;
}
bool IsLive(std::uint64_t generation) {
  const auto& live = LiveGenerations();
  return std::find(live.begin(), live.end(), generation) != live.end();
}
std::uint64_t g_next_serial = 1;

// The surface in RGBA32, the layout every texture keeps (the one given is taken and freed if
// converted); null with `error` when it cannot be converted.
SDL_Surface* ToRgba32(SDL_Surface* s, std::string& error) {
  if (s->format->format == SDL_PIXELFORMAT_RGBA32) return s;
  SDL_Surface* converted = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(s);
  if (!converted) error = std::string("cannot convert pixels: ") + SDL_GetError();
  return converted;
}

// The opaque core of RGBA32 pixels: each row's longest run of opaque pixels, and from the middle
// row (or the widest run, when the middle has little) a rectangle grown a row at a time, up or
// down, as long as its area grows.
Texture::Box OpaqueCore(const SDL_Surface* s) {
  const int w = s->w, h = s->h;
  std::vector<std::pair<int, int>> runs(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    const auto* p = static_cast<const std::uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch + 3;
    int best0 = 0, best1 = 0;
    for (int x = 0; x < w;) {
      if (p[x * 4] != 255) {
        ++x;
        continue;
      }
      int x0 = x;
      while (x < w && p[x * 4] == 255) ++x;
      if (x - x0 > best1 - best0) best0 = x0, best1 = x;
    }
    runs[static_cast<size_t>(y)] = {best0, best1};
  }
  auto width = [&](int y) { return runs[static_cast<size_t>(y)].second - runs[static_cast<size_t>(y)].first; };
  int seed = h / 2;
  if (h > 0 && width(seed) < w / 2)
    for (int y = 0; y < h; ++y)
      if (width(y) > width(seed)) seed = y;
  if (h == 0 || width(seed) == 0) return {};
  int top = seed, bottom = seed + 1;
  int a = runs[static_cast<size_t>(seed)].first, b = runs[static_cast<size_t>(seed)].second;
  for (;;) {
    auto grown = [&](int y, int& na, int& nb) {
      na = std::max(a, runs[static_cast<size_t>(y)].first), nb = std::min(b, runs[static_cast<size_t>(y)].second);
      return nb > na ? static_cast<long long>(nb - na) * (bottom - top + 1) : 0;
    };
    const long long area = static_cast<long long>(b - a) * (bottom - top);
    int ua = 0, ub = 0, da = 0, db = 0;
    long long up = top > 0 ? grown(top - 1, ua, ub) : 0, down = bottom < h ? grown(bottom, da, db) : 0;
    if (std::max(up, down) < area) break;
    if (up >= down) --top, a = ua, b = ub;
    else ++bottom, a = da, b = db;
  }
  // Copying a core takes five copies instead of one: a small one gains nothing.
  if ((b - a) < 16 || (bottom - top) < 16 || 2LL * (b - a) * (bottom - top) < static_cast<long long>(w) * h) return {};
  return {a, top, b - a, bottom - top};
}

std::uint32_t Big32(const std::string& b, size_t at) {
  auto u = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}
std::uint32_t Big16(const std::string& b, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8 |
         static_cast<unsigned char>(b[at + 1]);
}

// Decoded pictures of 2 MiB and more.
bool IsLarge(int width, int height) { return static_cast<size_t>(width) * height * 4 >= (2u << 20); }

std::uint32_t Little32(const std::string& b, size_t at) {
  auto u = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(3) << 24 | u(2) << 16 | u(1) << 8 | u(0);
}

// What the header says: the decoder that reads it and the picture's size.
struct Header {
  const char* type = nullptr;  // the image loader's name of the format
  std::uint32_t width = 0, height = 0;
};

// The picture's format and size from a PNG, JPEG or BMP header, without decoding it.
bool ReadHeader(const std::string& b, Header& out) {
  std::uint32_t w = 0, h = 0;
  if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && b.compare(12, 4, "IHDR") == 0) {
    out.type = "PNG";
    w = Big32(b, 16), h = Big32(b, 20);
  } else if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8) {
    out.type = "JPG";
    // Walk the marker segments to the first frame header (SOF0..SOF15 but DHT, JPG and DAC).
    size_t i = 2;
    for (;;) {
      if (i + 4 > b.size() || static_cast<unsigned char>(b[i]) != 0xFF) return false;
      unsigned marker = static_cast<unsigned char>(b[i + 1]);
      if (marker == 0xFF) {  // fill byte
        ++i;
        continue;
      }
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
        i += 2;
        continue;
      }
      if (marker == 0xD9 || marker == 0xDA) return false;  // image data before any frame header
      bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frame) {
        if (i + 9 > b.size()) return false;
        h = Big16(b, i + 5), w = Big16(b, i + 7);
        break;
      }
      i += 2 + Big16(b, i + 2);
    }
  } else if (b.size() >= 26 && b.compare(0, 2, "BM") == 0 && Little32(b, 14) >= 40) {
    // BITMAPINFOHEADER or a later one; a negative height is a picture stored top row first.
    out.type = "BMP";
    w = Little32(b, 18);
    const std::int32_t rows = static_cast<std::int32_t>(Little32(b, 22));
    h = rows < 0 ? 0u - static_cast<std::uint32_t>(rows) : static_cast<std::uint32_t>(rows);
    if (static_cast<std::int32_t>(w) < 0) return false;
  } else {
    return false;
  }
  if (w == 0 || h == 0) return false;
  out.width = w, out.height = h;
  return true;
}

// The header, if it gives a size no larger than the largest picture decoded.
bool CheckedHeader(const std::string& bytes, Header& header, std::string& error) {
  if (!ReadHeader(bytes, header)) {
    error = "not a PNG, JPEG or BMP picture (no size in its header)";
    return false;
  }
  if (header.width > static_cast<std::uint32_t>(Texture::kMaxSide) ||
      header.height > static_cast<std::uint32_t>(Texture::kMaxSide)) {
    error = "refused before decoding: " + std::to_string(header.width) + "x" + std::to_string(header.height) +
            " is larger than " + std::to_string(Texture::kMaxSide) + "x" + std::to_string(Texture::kMaxSide);
    return false;
  }
  return true;
}

// Decodes to RGBA32 pixels, once the header has passed, with the decoder of the format the
// header names (never one the loader guesses). Runs on worker threads too.
SDL_Surface* DecodePixels(const std::string& bytes, std::string& error) {
  Header header;
  if (!CheckedHeader(bytes, header, error)) return nullptr;
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_Surface* s = rw ? IMG_LoadTyped_RW(rw, 1, header.type) : nullptr;
  if (!s) {
    error = std::string("cannot decode the ") + header.type + " picture (" + IMG_GetError() + ")";
    return nullptr;
  }
  return ToRgba32(s, error);
}

}  // namespace

// Textures waiting for their background decode, main thread only; the App's frame hook hands the
// finished ones over once per frame.
struct Handover {
  struct Entry {
    std::weak_ptr<const Texture> texture;
    std::shared_ptr<Texture::Job> job;
  };
  static std::vector<Entry>& List() {
    static std::vector<Entry> list;
    return list;
  }
  static bool& Hooked() {
    static bool hooked = false;
    return hooked;
  }
  static void EnsureHook() {
    App* app = App::Current();
    if (Hooked() || !app) return;
    // Cleared when the App drops the hook (also when the App goes), so a later App hooks again.
    struct Guard {
      ~Guard() { Hooked() = false; }
    };
    auto guard = std::make_shared<Guard>();
    Hooked() = true;
    auto id = std::make_shared<App::HookId>(0);
    *id = app->AddFrameHook(FramePhase::Input, [guard, id, app] {
      Run(app->frameCount());
      if (List().empty() && Unseen().empty()) app->RemoveFrameHook(*id);
    });
  }
  // Pictures handed over but not drawn yet, and the frame after which they let their pixels go
  // again. A picture on screen is drawn in the frame it is handed over, so one still undrawn a
  // few frames later is hidden or off screen (a list's far items, a screen's later cards): it is
  // decoded again in the background when drawn next.
  struct Waiting {
    std::weak_ptr<const Texture> texture;
    long long until;
  };
  static std::vector<Waiting>& Unseen() {
    static std::vector<Waiting> list;
    return list;
  }
  static constexpr long long kUnseenFrames = 5;
  static void Run(long long frame) {
    bool handed = false;
    std::erase_if(List(), [&](Entry& e) {
      auto texture = e.texture.lock();
      if (!texture || texture->job_ != e.job) return true;  // gone, or its owner took the pixels
      {
        std::lock_guard lock(e.job->mutex);
        if (e.job->state != Texture::Job::State::Done) return false;
      }
      texture->TakeFrom(*e.job);
      handed = true;
      if (texture->surface_ && texture->encoded_)
        Unseen().push_back({texture, frame + kUnseenFrames});
      return true;
    });
    std::erase_if(Unseen(), [&](Waiting& w) {
      auto texture = w.texture.lock();
      if (!texture || !texture->copies_.empty() || !texture->surface_ || !texture->encoded_) return true;
      if (frame < w.until) return false;
      SDL_FreeSurface(texture->surface_);
      texture->surface_ = nullptr;
      return true;
    });
#if defined(__GLIBC__)
    // Earlier hand-overs were drawn and let go: give the pages of those freed pixels back (glibc
    // keeps them otherwise, between blocks still in use). Only in frames where pictures arrive.
    if (handed) malloc_trim(0);
#endif
  }
};

void SetRendererLive(std::uint64_t generation, bool live) {
  auto& all = LiveGenerations();
  all.erase(std::remove(all.begin(), all.end(), generation), all.end());
  if (live) all.push_back(generation);
}

Result<std::shared_ptr<Texture>> Texture::FromSurface(SDL_Surface* surface, std::string name) {
  if (!surface) return Result<std::shared_ptr<Texture>>::Fail(name + ": no pixels");
  std::string error;
  surface = ToRgba32(surface, error);
  if (!surface) return Result<std::shared_ptr<Texture>>::Fail(name + ": " + error);
  std::shared_ptr<Texture> t(new Texture());
  t->surface_ = surface;
  t->width_ = surface->w;
  t->height_ = surface->h;
  t->name_ = std::move(name);
  t->serial_ = g_next_serial++;
  return t;
}

Result<Texture::PictureSize> Texture::CheckPicture(const std::string& bytes) {
  Header header;
  std::string error;
  if (!CheckedHeader(bytes, header, error)) return Result<PictureSize>::Fail(error);
  return PictureSize{static_cast<int>(header.width), static_cast<int>(header.height)};
}

namespace {
// A picture refused before decoding, logged where it is refused whoever asked for it.
Result<std::shared_ptr<Texture>> Refuse(const std::string& name, const std::string& error) {
  Log::Warning("picture " + name + ": " + error);
  return Result<std::shared_ptr<Texture>>::Fail(name + ": " + error);
}
}  // namespace

Result<std::shared_ptr<Texture>> Texture::Decode(const std::string& bytes, std::string name) {
  if (auto checked = CheckPicture(bytes); !checked) return Refuse(name, checked.error());
  std::string error;
  SDL_Surface* s = DecodePixels(bytes, error);
  if (!s) return Result<std::shared_ptr<Texture>>::Fail(name + ": " + error);
  auto t = FromSurface(s, std::move(name));
  if (t) t.value()->encoded_ = std::make_shared<const std::string>(bytes);
  return t;
}

Result<std::shared_ptr<Texture>> Texture::DecodeInBackground(std::string bytes, std::string name, bool at_once) {
  auto checked = CheckPicture(bytes);
  if (!checked) return Refuse(name, checked.error());
  if (!App::Current()) return Decode(bytes, std::move(name));
  const int w = checked.value().width, h = checked.value().height;
  // The image loader sets itself up on first use; do that here, not racing on the workers.
  static const bool loader_ready = (IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG), true);
  (void)loader_ready;
  std::shared_ptr<Texture> t(new Texture());
  t->width_ = w;
  t->height_ = h;
  t->name_ = std::move(name);
  t->serial_ = g_next_serial++;
  t->encoded_ = std::make_shared<const std::string>(std::move(bytes));
  // A large picture (a full-screen backdrop) waits for its first draw: scenes load the backdrops
  // of panels not yet open, and a few of those decoded at once were the largest part of the
  // memory a scene change needs.
  if (at_once || !IsLarge(w, h)) t->StartDecode();
  return t;
}

bool Texture::AwaitDecode(int limit_ms) const {
  auto job = job_;
  if (!job) return true;
  {
    std::unique_lock lock(job->mutex);
    if (!job->done.wait_for(lock, std::chrono::milliseconds(limit_ms),
                            [&] { return job->state == Job::State::Done || job->state == Job::State::Taken; }))
      return false;
    if (job->state == Job::State::Taken) return job_ == nullptr;
  }
  TakeFrom(*job);  // the hand-over list drops it: the texture no longer holds this job
  return true;
}

void Texture::StartDecode() const {
  auto job = std::make_shared<Job>();
  job->bytes = encoded_;
  job_ = job;
  Handover::List().push_back({weak_from_this(), job});
  Handover::EnsureHook();
  DecodeJob::Start(job, [job = job.get()] {
    job->surface = DecodePixels(*job->bytes, job->error);
    if (job->surface) job->core = OpaqueCore(job->surface);
  });
}

void Texture::PostponeDecode() const {
  if (!job_ || copied_ || !encoded_) return;
  {
    std::lock_guard lock(job_->mutex);
    if (job_->state != Job::State::Queued) return;  // begun: it is as good as done
    job_->state = Job::State::Taken;
  }
  // The hand-over list drops it (the texture no longer holds this job); the first draw begins
  // the decode again.
  job_.reset();
}

int Texture::PendingDecodes() {
  int n = 0;
  for (auto& e : Handover::List())
    if (auto t = e.texture.lock(); t && t->job_ == e.job) ++n;
  return n;
}

void Texture::TakeFrom(Job& job) const {
  SDL_Surface* decoded = nullptr;
  std::string error;
  {
    std::lock_guard lock(job.mutex);
    decoded = job.surface;
    job.surface = nullptr;
    error = job.error;
    core_ = job.core;
    job.state = Job::State::Taken;
  }
  Adopt(decoded, error);
  core_known_ = surface_ != nullptr;
  job_.reset();
}

void Texture::Adopt(SDL_Surface* decoded, std::string error) const {
  surface_ = decoded;
  if (surface_ && (surface_->w != width_ || surface_->h != height_)) {
    SDL_FreeSurface(surface_);
    surface_ = nullptr;
    error = "its pixels are not the size its header gives";
  }
  if (surface_) return;
  Log::Warning("picture " + name_ + ": " + error);
  // A picture that cannot be decoded stays empty rather than failing again at every use.
  encoded_.reset();
}

SDL_Surface* Texture::Pixels() const {
  if (surface_) return surface_;
  if (auto job = job_) {
    job_.reset();
    // Claimed: no worker had begun, and decoding here is sooner than waiting for one.
    if (!job->ClaimOrWait()) {
      TakeFrom(*job);
      return surface_;
    }
  }
  if (!encoded_) return nullptr;
  std::string error;
  SDL_Surface* decoded = DecodePixels(*encoded_, error);
  Adopt(decoded, std::move(error));
  return surface_;
}

SDL_Surface* Texture::surface() const { return Pixels(); }

Texture::Box Texture::opaqueCore() const {
  // Known from the decode, or from when a renderer copy was made, unless pixels were written
  // since (they are kept then, so no decode is needed).
  if (!core_known_ && !job_ && Pixels()) {
    core_ = OpaqueCore(surface_);
    core_known_ = true;
  }
  return core_;
}

SDL_Surface* Texture::mutableSurface() {
  SDL_Surface* s = Pixels();
  encoded_.reset();
  core_known_ = false;
  return s;
}

Result<std::shared_ptr<Texture>> Texture::Load(const std::string& path) {
  SDL_RWops* rw = SDL_RWFromFile(path.c_str(), "rb");
  const Sint64 size = rw ? SDL_RWsize(rw) : -1;
  std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  const bool read = size > 0 && SDL_RWread(rw, bytes.data(), 1, bytes.size()) == bytes.size();
  if (rw) SDL_RWclose(rw);
  if (!read) return Result<std::shared_ptr<Texture>>::Fail(path + ": cannot read image (" + SDL_GetError() + ")");
  auto t = Decode(bytes, path);
  // Pixels loaded from a file are kept: they are not decoded again from the file.
  if (t) t.value()->encoded_.reset();
  return t;
}

std::shared_ptr<Texture> Texture::Solid(int width, int height, std::uint32_t rgba, std::string name) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
  if (!s) return nullptr;
  SDL_FillRect(s, nullptr,
               SDL_MapRGBA(s->format, (rgba >> 24) & 0xff, (rgba >> 16) & 0xff, (rgba >> 8) & 0xff, rgba & 0xff));
  auto r = FromSurface(s, std::move(name));
  return r ? r.value() : nullptr;
}

Result<std::shared_ptr<Texture>> Texture::FromPixels(int width, int height, const std::uint8_t* rgba,
                                                    std::string name) {
  SDL_Surface* s = width > 0 && height > 0
                       ? SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32)
                       : nullptr;
  if (!s) return Result<std::shared_ptr<Texture>>::Fail(name + ": cannot make a " + std::to_string(width) + "x" +
                                                         std::to_string(height) + " texture");
  for (int y = 0; y < height; ++y)
    SDL_memcpy(static_cast<Uint8*>(s->pixels) + y * s->pitch, rgba + static_cast<size_t>(y) * width * 4,
               static_cast<size_t>(width) * 4);
  return FromSurface(s, std::move(name));
}

void Texture::SetPixel(int x, int y, Color c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || !Pixels()) return;
  // The pixels no longer are the picture's: they must be kept.
  encoded_.reset();
  core_known_ = false;
  auto byte = [](float v) { return static_cast<Uint8>(SDL_clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
  Uint8* p = static_cast<Uint8*>(surface_->pixels) + y * surface_->pitch + x * 4;
  p[0] = byte(c.r), p[1] = byte(c.g), p[2] = byte(c.b), p[3] = byte(c.a);
}

void Texture::Apply() {
  // Every renderer's copy holds the old pixels; each is made anew at its next draw.
  for (const Copy& c : copies_)
    if (c.texture && IsLive(c.generation)) SDL_DestroyTexture(c.texture);
  copies_.clear();
  serial_ = g_next_serial++;
}

Color Texture::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || !Pixels()) return Color::Clear();
  const Uint8* p = static_cast<const Uint8*>(surface_->pixels) + y * surface_->pitch + x * 4;
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

Texture::~Texture() {
  if (job_) job_->Abandon();
  // A texture of a renderer that is gone was freed with it.
  for (const Copy& c : copies_)
    if (c.texture && IsLive(c.generation)) SDL_DestroyTexture(c.texture);
  if (surface_) SDL_FreeSurface(surface_);
}

bool Texture::HasRendererTexture(std::uint64_t generation) const {
  return std::any_of(copies_.begin(), copies_.end(), [&](const Copy& c) { return c.generation == generation; });
}

SDL_Texture* Texture::RendererTexture(void* renderer, std::uint64_t generation) const {
  for (const Copy& c : copies_)
    if (c.generation == generation) return c.texture;
  // Copies of renderers that are gone are forgotten (their textures died with them).
  copies_.erase(std::remove_if(copies_.begin(), copies_.end(), [](const Copy& c) { return !IsLive(c.generation); }),
                copies_.end());
  if (job_) {
    Handover::EnsureHook();  // an App started after the decode began hands it over
    return nullptr;
  }
  if (!surface_ && encoded_ && !copied_ && App::Current()) {
    // Not drawn before (a large picture's first draw, or one let go while hidden): decoded in the
    // background rather than in this frame. Once on screen, it is decoded here when needed again
    // (a new renderer, Apply), so it never vanishes for a frame.
    StartDecode();
    return nullptr;
  }
  SDL_Surface* pixels = Pixels();
  if (!pixels) return nullptr;
  opaqueCore();  // found now, while the pixels are here: they may be let go below
  SDL_Texture* t = SDL_CreateTextureFromSurface(static_cast<SDL_Renderer*>(renderer), pixels);
  if (t) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  if (t && filter_ == Filter::Nearest) SDL_SetTextureScaleMode(t, SDL_ScaleModeNearest);
  copies_.push_back({generation, t});
  copied_ = copied_ || t;
  DropPixelsIfCopied();
  return t;
}

void Texture::DropPixelsIfCopied() const {
  if (!surface_ || !encoded_) return;
  for (std::uint64_t live : LiveGenerations()) {
    bool copied = std::any_of(copies_.begin(), copies_.end(),
                              [&](const Copy& c) { return c.generation == live && c.texture; });
    if (!copied) return;
  }
  SDL_FreeSurface(surface_);
  surface_ = nullptr;
}

}  // namespace platform
