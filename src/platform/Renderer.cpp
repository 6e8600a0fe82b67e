#include "platform/Renderer.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>

#include "platform/DeviceInfo.h"
#include "platform/GraphicWalker.h"
#include "platform/Graphic.h"
#include "platform/Log.h"
#include "platform/Node.h"
#include "platform/Resources.h"

namespace platform {

void SetLiveRendererGeneration(std::uint64_t generation);

namespace {
std::uint64_t g_next_generation = 1;
// Text textures unused for this many frames are dropped.
constexpr long long kTextKeepFrames = 120;
constexpr const char* kFontPath = "fonts/wqy-microhei.ttc";

Uint8 Channel(float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }
}  // namespace

Result<std::unique_ptr<Renderer>> Renderer::CreateHeadless(Vec2 size) {
  std::unique_ptr<Renderer> r(new Renderer());
  r->size_ = size;
  r->surface_ = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(size.x), static_cast<int>(size.y), 32,
                                               SDL_PIXELFORMAT_RGBA32);
  if (!r->surface_) return Result<std::unique_ptr<Renderer>>::Fail(std::string("screen surface: ") + SDL_GetError());
  r->renderer_ = SDL_CreateSoftwareRenderer(r->surface_);
  if (!r->renderer_) return Result<std::unique_ptr<Renderer>>::Fail(std::string("software renderer: ") + SDL_GetError());
  if (Status s = r->Init(); !s) return Result<std::unique_ptr<Renderer>>::Fail(s.error());
  return r;
}

Result<std::unique_ptr<Renderer>> Renderer::CreateForWindow(SDL_Window* window, Vec2 size, VSync vsync) {
  std::unique_ptr<Renderer> r(new Renderer());
  r->size_ = size;
  r->window_ = window;
  Uint32 flags = SDL_RENDERER_TARGETTEXTURE | (vsync == VSync::On ? SDL_RENDERER_PRESENTVSYNC : 0);
  r->renderer_ = SDL_CreateRenderer(window, -1, flags | SDL_RENDERER_ACCELERATED);
  if (!r->renderer_) r->renderer_ = SDL_CreateRenderer(window, -1, flags | SDL_RENDERER_SOFTWARE);
  if (!r->renderer_) return Result<std::unique_ptr<Renderer>>::Fail(std::string("renderer: ") + SDL_GetError());
  // The trace batch's device description names the graphics driver we actually got.
  if (SDL_RendererInfo info{}; SDL_GetRendererInfo(r->renderer_, &info) == 0 && info.name)
    DeviceInfo::SetGraphicsDeviceName(info.name);
  SDL_RenderSetLogicalSize(r->renderer_, static_cast<int>(size.x), static_cast<int>(size.y));
  r->target_ = SDL_CreateTexture(r->renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET,
                                 static_cast<int>(size.x), static_cast<int>(size.y));
  if (!r->target_) return Result<std::unique_ptr<Renderer>>::Fail(std::string("screen target: ") + SDL_GetError());
  if (Status s = r->Init(); !s) return Result<std::unique_ptr<Renderer>>::Fail(s.error());
  return r;
}

Status Renderer::Init() {
  generation_ = g_next_generation++;
  SetLiveRendererGeneration(generation_);
  if (!TTF_WasInit() && TTF_Init() != 0) return Status::Fail(std::string("font library: ") + TTF_GetError());
  SDL_Surface* white = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(white, nullptr, 0xffffffff);
  white_ = SDL_CreateTextureFromSurface(renderer_, white);
  SDL_FreeSurface(white);
  if (!white_) return Status::Fail(std::string("texture: ") + SDL_GetError());
  SDL_SetTextureBlendMode(white_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  return Ok();
}

Renderer::~Renderer() {
  Detach();
  if (probe_) SDL_FreeSurface(probe_);
  for (auto& [key, t] : text_cache_) SDL_DestroyTexture(t.texture);
  for (auto& [size, f] : fonts_) TTF_CloseFont(f);
  // Textures made for this renderer die with it; make sure no one frees them again.
  SetLiveRendererGeneration(0);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (surface_) SDL_FreeSurface(surface_);
}

void Renderer::Attach(App& app) {
  Detach();
  app_ = &app;
  hook_ = app.AddFrameHook(FramePhase::Render, [this] { Render(*app_); });
}

void Renderer::Detach() {
  if (app_ && App::Current() == app_) app_->RemoveFrameHook(hook_);
  app_ = nullptr;
}

void Renderer::Render(App& app) {
  ++frame_;
  if (target_) SDL_SetRenderTarget(renderer_, target_);
  SDL_RenderSetClipRect(renderer_, nullptr);
  clip_set_ = false;
  clip_.reset();
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  App* outer = App::Current();
  GraphicWalker::Walk(app, [&](const GraphicVisit& v) {
    to_screen_ = v.toScreen;
    ApplyClip(v.clip);
    v.graphic->Draw(*this);
  });
  (void)outer;
  SDL_RenderSetClipRect(renderer_, nullptr);
  if (target_) {
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, target_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
  }
  EvictText();
}

void Renderer::ApplyClip(const std::optional<Rect>& clip) {
  if (clip_set_ && clip == clip_) return;
  clip_ = clip;
  clip_set_ = true;
  if (!clip) {
    SDL_RenderSetClipRect(renderer_, nullptr);
    return;
  }
  // y up -> y down, rounded outward so a mask edge on a half pixel keeps the pixel.
  int x0 = static_cast<int>(std::floor(clip->x)), x1 = static_cast<int>(std::ceil(clip->x + clip->width));
  int top = static_cast<int>(std::floor(size_.y - (clip->y + clip->height)));
  int bottom = static_cast<int>(std::ceil(size_.y - clip->y));
  SDL_Rect r{x0, top, std::max(0, x1 - x0), std::max(0, bottom - top)};
  if (r.w == 0 || r.h == 0) r = {-10, -10, 1, 1};  // SDL takes an empty rectangle as "no clip"
  SDL_RenderSetClipRect(renderer_, &r);
}

void Renderer::DrawSdlTexture(SDL_Texture* texture, Rect source, Rect local, Color color) {
  const Affine2D& m = to_screen_;
  // Split the transform into rotation, scale and a horizontal flip: y axis first, since a
  // mirrored node has a negative x scale.
  float sy = std::hypot(m.b, m.d);
  if (sy < 1e-6f) return;
  float theta = std::atan2(-m.b, m.d);
  float sx = m.a * std::cos(theta) + m.c * std::sin(theta);
  if (std::fabs(sx) < 1e-6f) return;
  Vec2 centre = m.Apply(local.center());
  float w = local.width * std::fabs(sx), h = local.height * sy;
  SDL_FRect dst{centre.x - w / 2, size_.y - centre.y - h / 2, w, h};
  SDL_SetTextureColorMod(texture, Channel(color.r), Channel(color.g), Channel(color.b));
  SDL_SetTextureAlphaMod(texture, Channel(color.a));
  SDL_Rect src{static_cast<int>(std::lround(source.x)), static_cast<int>(std::lround(source.y)),
               static_cast<int>(std::lround(source.width)), static_cast<int>(std::lround(source.height))};
  SDL_Rect* srcp = (src.w > 0 && src.h > 0) ? &src : nullptr;
  double angle = -theta / kDegToRad;
  SDL_RendererFlip flip = sx < 0 ? SDL_FLIP_HORIZONTAL : SDL_FLIP_NONE;
  if (std::fabs(angle) < 1e-3 && flip == SDL_FLIP_NONE) {
    // Whole pixels: the software renderer copies unscaled rectangles (text) on its fast path.
    SDL_Rect whole{static_cast<int>(std::lround(dst.x)), static_cast<int>(std::lround(dst.y)),
                   static_cast<int>(std::lround(dst.x + dst.w)) - static_cast<int>(std::lround(dst.x)),
                   static_cast<int>(std::lround(dst.y + dst.h)) - static_cast<int>(std::lround(dst.y))};
    SDL_RenderCopy(renderer_, texture, srcp, &whole);
  } else SDL_RenderCopyExF(renderer_, texture, srcp, &dst, angle, nullptr, flip);
}

void Renderer::DrawTexture(const Node&, const Texture* texture, Rect local, Rect source, Color color) {
  if (color.a <= 0) return;
  if (!texture) {
    DrawSdlTexture(white_, {}, local, color);
    return;
  }
  SDL_Texture* t = texture->RendererTexture(renderer_, generation_);
  if (!t) return;
  DrawSdlTexture(t, source, local, color);
}

TTF_Font* Renderer::Font(int size) {
  size = std::clamp(size, 4, 400);
  auto it = fonts_.find(size);
  if (it != fonts_.end()) return it->second;
  std::string path = Resources::Root() + "/" + kFontPath;
  TTF_Font* font = TTF_OpenFont(path.c_str(), size);
  if (!font) Log::Error("Renderer: cannot open font " + path + ": " + TTF_GetError());
  fonts_[size] = font;  // a failure is remembered too: one log line, not one per frame
  return font;
}

void Renderer::DrawText(const Node&, const TextRequest& text, Rect local, Color color) {
  if (color.a <= 0 || text.text.empty()) return;
  int wrap = text.wrap ? std::max(1, static_cast<int>(local.width)) : 0;
  std::string key = std::to_string(text.fontSize) + "|" + std::to_string(wrap) + "|" +
                    std::to_string(static_cast<int>(text.alignment)) + "|" + text.text;
  auto it = text_cache_.find(key);
  if (it == text_cache_.end()) {
    TTF_Font* font = Font(text.fontSize);
    if (!font) return;
    SDL_Color white{255, 255, 255, 255};
    SDL_Surface* s;
    if (wrap) {
      int column = static_cast<int>(text.alignment) % 3;
      TTF_SetFontWrappedAlign(font, column == 0 ? TTF_WRAPPED_ALIGN_LEFT
                                    : column == 1 ? TTF_WRAPPED_ALIGN_CENTER
                                                  : TTF_WRAPPED_ALIGN_RIGHT);
      s = TTF_RenderUTF8_Blended_Wrapped(font, text.text.c_str(), white, wrap);
    } else {
      s = TTF_RenderUTF8_Blended(font, text.text.c_str(), white);
    }
    CachedText entry;
    if (s) {
      entry.texture = SDL_CreateTextureFromSurface(renderer_, s);
      entry.width = s->w;
      entry.height = s->h;
      SDL_FreeSurface(s);
      if (entry.texture) SDL_SetTextureBlendMode(entry.texture, SDL_BLENDMODE_BLEND);
    } else {
      Log::Error(std::string("Renderer: cannot render text: ") + TTF_GetError());
    }
    it = text_cache_.emplace(key, entry).first;
  }
  it->second.last_used = frame_;
  if (!it->second.texture) return;
  float tw = static_cast<float>(it->second.width), th = static_cast<float>(it->second.height);
  int column = static_cast<int>(text.alignment) % 3, row = static_cast<int>(text.alignment) / 3;
  float x = column == 0 ? local.x : column == 1 ? local.x + (local.width - tw) / 2 : local.x + local.width - tw;
  // Rows run top to bottom; local y is up.
  float y = row == 0 ? local.y + local.height - th : row == 1 ? local.y + (local.height - th) / 2 : local.y;
  DrawSdlTexture(it->second.texture, {}, {x, y, tw, th}, color);
}

void Renderer::EvictText() {
  if (frame_ % 60 != 0) return;
  for (auto it = text_cache_.begin(); it != text_cache_.end();) {
    if (frame_ - it->second.last_used > kTextKeepFrames) {
      if (it->second.texture) SDL_DestroyTexture(it->second.texture);
      it = text_cache_.erase(it);
    } else {
      ++it;
    }
  }
}

SDL_Surface* Renderer::ReadBack() {
  int w = static_cast<int>(size_.x), h = static_cast<int>(size_.y);
  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!out) return nullptr;
  if (surface_) {
    SDL_BlitSurface(surface_, nullptr, out, nullptr);
    return out;
  }
  SDL_SetRenderTarget(renderer_, target_);
  int rc = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, out->pixels, out->pitch);
  SDL_SetRenderTarget(renderer_, nullptr);
  if (rc != 0) {
    SDL_FreeSurface(out);
    return nullptr;
  }
  return out;
}

Status Renderer::Screenshot(const std::string& path) {
  SDL_Surface* s = ReadBack();
  if (!s) return Status::Fail("screenshot " + path + ": cannot read the screen: " + SDL_GetError());
  // The screen is opaque; a PNG with a stray alpha channel would look washed out in viewers.
  SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(s);
  if (!rgb) return Status::Fail("screenshot " + path + ": " + SDL_GetError());
  int rc = IMG_SavePNG(rgb, path.c_str());
  SDL_FreeSurface(rgb);
  if (rc != 0) return Status::Fail("screenshot " + path + ": " + IMG_GetError());
  return Ok();
}

Color Renderer::ReadPixel(int x, int y) {
  int w = static_cast<int>(size_.x), h = static_cast<int>(size_.y);
  if (x < 0 || y < 0 || x >= w || y >= h) return Color::Clear();
  if (!probe_ || probe_frame_ != frame_) {
    if (probe_) SDL_FreeSurface(probe_);
    probe_ = ReadBack();
    probe_frame_ = frame_;
  }
  if (!probe_) return Color::Clear();
  const Uint8* p = static_cast<const Uint8*>(probe_->pixels) + (h - 1 - y) * probe_->pitch + x * 4;
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

}  // namespace platform
