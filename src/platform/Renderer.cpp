#include "platform/Renderer.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/DeviceInfo.h"
#include "platform/GraphicWalker.h"
#include "platform/Graphic.h"
#include "platform/Log.h"
#include "platform/Node.h"
#include "platform/Resources.h"
#include "platform/WorldSpriteWalker.h"

namespace platform {

void SetRendererLive(std::uint64_t generation, bool live);

namespace {
std::uint64_t g_next_generation = 1;
// Text textures unused for this many frames are dropped.
constexpr long long kTextKeepFrames = 120;
constexpr const char* kFontPath = "fonts/wqy-microhei.ttc";
// Prepared copies not drawn in this frame go, oldest first, once all of them hold more than this.
constexpr size_t kPreparedBudgetBytes = 64u << 20;
// Label pixels are told apart from texture pixels (Texture::serial) by this bit.
constexpr std::uint64_t kTextSourceBit = 1ull << 63;
// Prepared copies are told apart from both by this one.
constexpr std::uint64_t kPreparedSourceBit = 1ull << 62;
// Kept stretches by this one.
constexpr std::uint64_t kStretchSourceBit = 1ull << 61;
// Stretches not drawn for this many frames go, and sooner past this many bytes.
constexpr long long kStretchKeepFrames = 10;
constexpr size_t kStretchBudgetBytes = 8u << 20;
// Textures of dropped stretches wait this many frames for a stretch of their size, within this.
constexpr long long kSpareStretchFrames = 120;
constexpr size_t kSpareStretchBytes = 6u << 20;

size_t Mix(size_t h, std::uint64_t v) { return h ^ (std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)); }

// The source pixels scaled to w x h by the texture's filter, then tinted as SDL's colour and
// alpha modulation would tint them (c * m / 255), so that drawing the result with a plain blend
// gives the same pixels as a modulated, scaled copy.
SDL_Surface* MakePrepared(SDL_Surface* from, const SDL_Rect& src, int w, int h, Uint8 r, Uint8 g, Uint8 b,
                          Uint8 a, SDL_ScaleMode filter) {
  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!out) return nullptr;
  SDL_Rect s = src;
  int rc = filter == SDL_ScaleModeNearest ? SDL_SoftStretch(from, &s, out, nullptr)
                                           : SDL_SoftStretchLinear(from, &s, out, nullptr);
  if (rc != 0) {
    SDL_FreeSurface(out);
    return nullptr;
  }
  if ((r & g & b & a) != 255) {
    for (int y = 0; y < h; ++y) {
      Uint8* p = static_cast<Uint8*>(out->pixels) + y * out->pitch;
      for (int x = 0; x < w; ++x, p += 4) {
        p[0] = static_cast<Uint8>(p[0] * r / 255);
        p[1] = static_cast<Uint8>(p[1] * g / 255);
        p[2] = static_cast<Uint8>(p[2] * b / 255);
        p[3] = static_cast<Uint8>(p[3] * a / 255);
      }
    }
  }
  return out;
}

// The renderer's own rectangles have SDL's layout, so they are passed to SDL as they are.
static_assert(sizeof(Renderer::PixelRect) == sizeof(SDL_Rect) && sizeof(Renderer::FloatRect) == sizeof(SDL_FRect));
SDL_Rect* Sdl(Renderer::PixelRect* r) { return reinterpret_cast<SDL_Rect*>(r); }
const SDL_Rect* Sdl(const Renderer::PixelRect* r) { return reinterpret_cast<const SDL_Rect*>(r); }

// Where a node's rectangle lands on screen: the transform split into rotation, scale and a
// horizontal flip, the whole-pixel rectangle and the pixels the copy can touch. False when
// nothing of it is on screen.
struct Placement {
  Vec2 centre;
  SDL_FRect dst;
  float w, h;
  double angle;
  SDL_RendererFlip flip;
  bool turned;
  SDL_Rect whole;
  Renderer::PixelRect reach;
};
bool Place(const Affine2D& m, Vec2 size, Rect local, Placement& at) {
  // y axis first, since a mirrored node has a negative x scale.
  float sy = std::hypot(m.b, m.d);
  if (sy < 1e-6f) return false;
  float theta = std::atan2(-m.b, m.d);
  float sx = m.a * std::cos(theta) + m.c * std::sin(theta);
  if (std::fabs(sx) < 1e-6f) return false;
  const Vec2 centre = at.centre = m.Apply(local.center());
  const float w = local.width * std::fabs(sx), h = local.height * sy;
  at.w = w, at.h = h;
  at.dst = SDL_FRect{centre.x - w / 2, size.y - centre.y - h / 2, w, h};
  const SDL_FRect& dst = at.dst;
  at.angle = -theta / kDegToRad;
  at.flip = sx < 0 ? SDL_FLIP_HORIZONTAL : SDL_FLIP_NONE;
  const bool turned = at.turned = !(std::fabs(at.angle) < 1e-3 && at.flip == SDL_FLIP_NONE);
  // Whole pixels: the software renderer copies unscaled rectangles (text) on its fast path.
  at.whole = SDL_Rect{static_cast<int>(std::lround(dst.x)), static_cast<int>(std::lround(dst.y)),
                      static_cast<int>(std::lround(dst.x + dst.w)) - static_cast<int>(std::lround(dst.x)),
                      static_cast<int>(std::lround(dst.y + dst.h)) - static_cast<int>(std::lround(dst.y))};
  const SDL_Rect& whole = at.whole;
  // Nothing of it on screen: no copy to make and nothing to blend. A turned quad is judged by
  // the circle around it.
  float reach = turned ? std::hypot(w, h) / 2 : 0;
  SDL_FRect bounds = turned ? SDL_FRect{centre.x - reach, size.y - centre.y - reach, 2 * reach, 2 * reach}
                            : SDL_FRect{static_cast<float>(whole.x), static_cast<float>(whole.y),
                                        static_cast<float>(whole.w), static_cast<float>(whole.h)};
  if (bounds.w <= 0 || bounds.h <= 0 || bounds.x >= size.x || bounds.y >= size.y || bounds.x + bounds.w <= 0 ||
      bounds.y + bounds.h <= 0)
    return false;
  // Pixels the copy can touch: a turned quad within the circle around it (and a pixel of
  // rounding), a straight one exactly its whole-pixel rectangle.
  at.reach = turned ? Renderer::PixelRect{static_cast<int>(std::floor(bounds.x)) - 2, static_cast<int>(std::floor(bounds.y)) - 2,
                                          static_cast<int>(std::ceil(bounds.w)) + 4, static_cast<int>(std::ceil(bounds.h)) + 4}
                    : Renderer::PixelRect{whole.x, whole.y, whole.w, whole.h};
  return true;
}
Renderer::PixelRect Own(const SDL_Rect& r) { return {r.x, r.y, r.w, r.h}; }

bool Contains(const Renderer::PixelRect& outer, const Renderer::PixelRect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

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
  SDL_AddEventWatch(&Renderer::WatchWindow, r.get());
  r->upload_budget_ = kWindowUploadBudget;
  return r;
}

Status Renderer::Init() {
  generation_ = g_next_generation++;
  SetRendererLive(generation_, true);
  if (!TTF_WasInit() && TTF_Init() != 0) return Status::Fail(std::string("font library: ") + TTF_GetError());
  SDL_Surface* white = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(white, nullptr, 0xffffffff);
  white_ = SDL_CreateTextureFromSurface(renderer_, white);
  SDL_FreeSurface(white);
  if (!white_) return Status::Fail(std::string("texture: ") + SDL_GetError());
  SDL_SetTextureBlendMode(white_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  // The 1x1 white pixel stands for plain colour fills; keep its pixels so fills get prepared too.
  white_pixels_ = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_RGBA32);
  if (white_pixels_) SDL_FillRect(white_pixels_, nullptr, 0xffffffff);
  SDL_RendererInfo info;
  bool software = SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
  software_ = software;
  // Direct draws on both kinds: with only the changed part of a frame drawn, they cost little,
  // and they are what the pixels are judged by (prepared copies round translucent pixels a few
  // levels differently).
  path_ = DrawPath::Direct;
  if (window_) Log::Info(std::string("Renderer: ") + (software ? "software" : info.name) + " renderer");
  return Ok();
}

int Renderer::WatchWindow(void* self, SDL_Event* event) {
  auto* r = static_cast<Renderer*>(self);
  switch (event->type) {
    case SDL_WINDOWEVENT:
      if (event->window.windowID != SDL_GetWindowID(r->window_)) break;
      switch (event->window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: r->repaint_ = true; break;
        default: break;
      }
      break;
    // Direct3D and some drivers lose render targets on a reset: the screen's pixels are gone.
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET: r->targets_lost_ = true; break;
    default: break;
  }
  return 1;
}

Renderer::~Renderer() {
  if (window_) SDL_DelEventWatch(&Renderer::WatchWindow, this);
  Detach();
  if (probe_) SDL_FreeSurface(probe_);
  for (auto* cache : {&text_cache_, &outlined_cache_})
    for (auto& [key, t] : *cache) {
      if (t.texture) SDL_DestroyTexture(t.texture);
      if (t.pixels) SDL_FreeSurface(t.pixels);
    }
  for (auto& [key, p] : prepared_) SDL_DestroyTexture(p.texture);
  for (auto& [key, st] : stretches_) SDL_DestroyTexture(st.texture);
  for (const SpareStretch& sp : spare_stretches_) SDL_DestroyTexture(sp.texture);
  if (still_texture_) SDL_DestroyTexture(still_texture_);
  if (still_surface_) SDL_FreeSurface(still_surface_);
  if (white_pixels_) SDL_FreeSurface(white_pixels_);
  for (auto& [size, f] : fonts_) TTF_CloseFont(f);
  // Textures made for this renderer die with it; make sure no one frees them again.
  SetRendererLive(generation_, false);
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
  SDL_Texture* screen = target_;  // null: the headless surface
  SDL_SetRenderTarget(renderer_, screen);
  ops_.clear();
  drawn_ = 0;
  drawn_area_ = 0;
  uploaded_ = 0;
  deferred_uploads_ = 0;
  opaque_copies_ = 0;
  auto record = [&](const GraphicVisit& v) {
    to_screen_ = v.toScreen;
    visit_clip_ = ClipRect(v.clip);
    v.graphic->Draw(*this);
  };
  // The scene's sprites through the camera first; the canvases draw over them.
  WorldSpriteWalker::Walk(app, record);
  GraphicWalker::Walk(app, record);
  if (targets_lost_.exchange(false)) invalidated_ = true;
  changed_ = false;
  if (redraw_ == Redraw::Everything || !have_last_ || invalidated_) DrawEverything();
  else DrawChanges();
  invalidated_ = false;
  have_last_ = redraw_ == Redraw::Changed;
  if (have_last_) KeepStillLayers();
  SetClip(nullptr);
  // What changed may go on changing: the frame after it is wanted at the display's rate.
  if (changed_ || deferred_uploads_ > 0) app.WantFrame();
  // A still frame leaves the window's picture as it is. (The screen target keeps the frame
  // either way, which is what screenshots and probes read.)
  const bool repaint = repaint_.exchange(false);
  if (target_ && (changed_ || repaint)) {
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, target_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    ++presents_;
  }
  last_.swap(ops_);
  EvictText();
  EvictPrepared();
  EvictStretches();
  effects_.Evict(frame_);
}

std::optional<Renderer::PixelRect> Renderer::ClipRect(const std::optional<Rect>& clip) const {
  if (!clip) return std::nullopt;
  // y up -> y down, rounded outward so a mask edge on a half pixel keeps the pixel.
  int x0 = static_cast<int>(std::floor(clip->x)), x1 = static_cast<int>(std::ceil(clip->x + clip->width));
  int top = static_cast<int>(std::floor(size_.y - (clip->y + clip->height)));
  int bottom = static_cast<int>(std::ceil(size_.y - clip->y));
  return PixelRect{x0, top, std::max(0, x1 - x0), std::max(0, bottom - top)};
}

void Renderer::SetClip(const PixelRect* clip) {
  if (clip_set_ && ((!clip && !clip_) || (clip && clip_ && *clip == *clip_))) return;
  clip_set_ = true;
  if (!clip) {
    clip_.reset();
    SDL_RenderSetClipRect(renderer_, nullptr);
    return;
  }
  clip_ = *clip;
  SDL_Rect r = *Sdl(clip);
  if (r.w <= 0 || r.h <= 0) r = {-10, -10, 1, 1};  // SDL takes an empty rectangle as "no clip"
  SDL_RenderSetClipRect(renderer_, &r);
}

size_t Renderer::PreparedKeyHash::operator()(const PreparedKey& k) const {
  size_t h = std::hash<std::uint64_t>{}(k.source);
  for (int v : {k.sx, k.sy, k.sw, k.sh, k.w, k.h, k.filter}) h = Mix(h, static_cast<std::uint64_t>(v));
  return Mix(h, (std::uint64_t{k.tint.r} << 24) | (k.tint.g << 16) | (k.tint.b << 8) | k.tint.a);
}

size_t Renderer::SiteKeyHash::operator()(const SiteKey& k) const {
  return Mix(std::hash<const void*>{}(k.node), k.source);
}

void Renderer::DrawSdlTexture(const Node* node, SDL_Texture* texture, const CopySource& from, Rect source,
                              Rect local, Color color) {
  Placement at;
  if (!Place(to_screen_, size_, local, at)) return;
  Tint tint{Channel(color.r), Channel(color.g), Channel(color.b), Channel(color.a)};
  if (tint.a == 0) return;
  SDL_Rect src{static_cast<int>(std::lround(source.x)), static_cast<int>(std::lround(source.y)),
               static_cast<int>(std::lround(source.width)), static_cast<int>(std::lround(source.height))};
  SDL_Rect* srcp = (src.w > 0 && src.h > 0) ? &src : nullptr;

  DrawOp op;
  op.node = node;
  op.texture = texture;
  op.source = from.id;
  op.tint = tint;
  op.turned = at.turned;
  op.whole = Own(at.whole);
  op.dst = {at.dst.x, at.dst.y, at.dst.w, at.dst.h};
  op.angle = at.angle;
  op.flip = at.flip;
  if (srcp) {
    op.has_src = true;
    op.src = Own(src);
  }
  if (from.id & kTextSourceBit) op.text = from.pixels;
  op.has_clip = visit_clip_.has_value();
  if (op.has_clip) op.clip = *visit_clip_;
  PixelRect screen{0, 0, static_cast<int>(size_.x), static_cast<int>(size_.y)};
  if (!SDL_IntersectRect(Sdl(&at.reach), Sdl(&screen), Sdl(&op.bounds))) return;
  if (op.has_clip && !SDL_IntersectRect(Sdl(&op.bounds), Sdl(&op.clip), Sdl(&op.bounds))) return;

  int tw = 0, th = 0;
  SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th);
  SDL_Rect all{0, 0, tw, th}, part = all;
  if (srcp && !SDL_IntersectRect(srcp, &all, &part)) return;
  if (path_ == DrawPath::PreparedCopies && from.pixels) {
    const int pw = at.turned ? static_cast<int>(std::lround(at.w)) : at.whole.w;
    const int ph = at.turned ? static_cast<int>(std::lround(at.h)) : at.whole.h;
    if (!UsePreparedCopy(node, texture, from, srcp, at.centre, pw, ph, op, part)) return;
  }
  bool unscaled = part.w == op.whole.w && part.h == op.whole.h;
  PixelRect core;  // the opaque core in the pixels copied unscaled, if they are the source's
  if (unscaled && !(op.source & kPreparedSourceBit) && (!op.has_src || op.src == Own(part)) && from.core.w > 0 &&
      SDL_IntersectRect(Sdl(&from.core), &part, Sdl(&core))) {
    core.x -= part.x;
    core.y -= part.y;
  }
  if (software_ && redraw_ == Redraw::Changed && !at.turned && !unscaled && (part.w > 1 || part.h > 1))
    UseKeptStretch(texture, from, screen, op, part, core, unscaled);
  // Whether the copy gives the same pixels when a clip rectangle cuts it: the software
  // renderer re-derives the source rectangle of a clipped scaled copy, so its samples shift
  // (and a stretched pixel can vanish); unscaled and turned copies (turned before they are
  // clipped) keep them, and so does a one-pixel fill lying wholly on screen, inside its mask,
  // when it is drawn as a smaller stretch instead of clipped. A GPU clips by scissor, exactly.
  op.fill = !at.turned && !unscaled && part.w == 1 && part.h == 1 && Contains(screen, op.whole) &&
            (!op.has_clip || Contains(op.clip, op.whole));
  op.clip_exact = !software_ || at.turned || unscaled || op.fill;
  if (surface_ && redraw_ == Redraw::Changed && unscaled && !at.turned && core.w > 0 &&
      op.tint == Tint{255, 255, 255, 255})
    MarkOpaqueCore(op, core);
  ops_.push_back(op);
}

bool Renderer::UsePreparedCopy(const Node* node, SDL_Texture* texture, const CopySource& from, const SDL_Rect* srcp,
                               Vec2 centre, int pw, int ph, DrawOp& op, SDL_Rect& part) {
  // The part of the source SDL would copy: the asked rectangle within the pixels.
  SDL_Rect pixels{0, 0, from.pixels->w, from.pixels->h}, ppart = pixels;
  if (srcp && !SDL_IntersectRect(srcp, &pixels, &ppart)) return false;
  bool plain = op.tint == Tint{255, 255, 255, 255} && ppart.w == pw && ppart.h == ph;
  if (plain || pw <= 0 || ph <= 0) return true;
  SDL_ScaleMode filter = SDL_ScaleModeNearest;
  // One pixel stretched is one colour under any filter; nearest is the exact one.
  if (ppart.w > 1 || ppart.h > 1) SDL_GetTextureScaleMode(texture, &filter);
  PreparedKey key{from.id, ppart.x, ppart.y, ppart.w, ppart.h, pw, ph, op.tint, static_cast<int>(filter)};
  if (SDL_Texture* p = Prepared(node, from, key, texture)) {
    op.texture = p;
    op.text = nullptr;
    op.source = PreparedKeyHash{}(key) | kPreparedSourceBit;
    op.tint = {255, 255, 255, 255};
    op.has_src = false;
    op.dst = FloatRect{centre.x - pw / 2.0f, size_.y - centre.y - ph / 2.0f, static_cast<float>(pw),
                       static_cast<float>(ph)};
    part = {0, 0, pw, ph};
  }
  return true;
}

// A filtered, scaled copy on the software renderer is a stretch of the source to the size on
// screen, blended in unscaled (SDL makes that stretch each time, unless a clip cuts the copy on
// screen, when it stretches a re-derived part). A stretch kept from earlier frames and blended
// the same way gives the same pixels, costs only the blend, and can be cut by damage. The
// copies drawn everything-every-frame stay SDL's own, which is what these are judged by.
void Renderer::UseKeptStretch(SDL_Texture* texture, const CopySource& from, const PixelRect& screen, DrawOp& op,
                              SDL_Rect& part, PixelRect& core, bool& unscaled) {
  SDL_ScaleMode mode = SDL_ScaleModeNearest;
  SDL_GetTextureScaleMode(texture, &mode);
  bool cut_on_screen = Contains(screen, op.whole) && op.has_clip && !Contains(op.clip, op.whole);
  if (mode == SDL_ScaleModeNearest || cut_on_screen) return;
  if (const Stretch* st = Stretched(texture, from.id, part, from.core, op.whole.w, op.whole.h)) {
    op.texture = st->texture;
    op.text = nullptr;
    op.source = st->id;
    op.has_src = false;
    core = st->core;
    part = {0, 0, op.whole.w, op.whole.h};
    unscaled = true;
  }
}

// A plain copy into the headless screen gives its opaque pixels as they are, over anything: SDL
// blends them so. Copied unblended they are the same bytes, sooner, and what they hide needs no
// repair.
void Renderer::MarkOpaqueCore(DrawOp& op, const PixelRect& core) const {
  Uint32 format = 0;
  SDL_BlendMode mode = SDL_BLENDMODE_NONE;
  if (SDL_QueryTexture(op.texture, &format, nullptr, nullptr, nullptr) == 0 && format == surface_->format->format &&
      SDL_GetTextureBlendMode(op.texture, &mode) == 0 && mode == SDL_BLENDMODE_BLEND) {
    PixelRect on_screen{op.whole.x + core.x, op.whole.y + core.y, core.w, core.h};
    if (!SDL_IntersectRect(Sdl(&on_screen), Sdl(&op.bounds), Sdl(&op.core))) op.core = {};
  }
}

void Renderer::Execute(const DrawOp& op, const PixelRect* within) {
  PixelRect clip;
  if (within) {
    clip = *within;
    if (op.has_clip && !SDL_IntersectRect(Sdl(&clip), Sdl(&op.clip), Sdl(&clip))) return;
    SetClip(&clip);
  } else {
    if (op.has_clip) clip = op.clip;
    SetClip(op.has_clip ? &op.clip : nullptr);
  }
  ++drawn_;
  {
    PixelRect area = op.bounds;
    if (within) SDL_IntersectRect(Sdl(&op.bounds), Sdl(within), Sdl(&area));
    drawn_area_ += static_cast<long long>(area.w) * area.h;
  }
  SDL_SetTextureColorMod(op.texture, op.tint.r, op.tint.g, op.tint.b);
  SDL_SetTextureAlphaMod(op.texture, op.tint.a);
  const SDL_Rect* srcp = op.has_src ? Sdl(&op.src) : nullptr;
  if (op.fill && redraw_ == Redraw::Changed && surface_ && !SDL_GetRenderTarget(renderer_)) {
    PixelRect part = op.whole;
    if ((within || op.has_clip) && !SDL_IntersectRect(Sdl(&op.whole), Sdl(&clip), Sdl(&part))) return;
    SDL_RenderFlush(renderer_);  // what is queued lands first
    FillOnScreen(part, op.tint);
    return;
  }
  if (op.text && !op.turned && !op.has_src && redraw_ == Redraw::Changed && surface_ && !SDL_GetRenderTarget(renderer_) &&
      op.tint != Tint{255, 255, 255, 255} && op.text->w == op.whole.w && op.text->h == op.whole.h &&
      op.text->format->format == SDL_PIXELFORMAT_RGBA32 && surface_->format->format == SDL_PIXELFORMAT_ABGR8888 &&
      SDL_PIXELFORMAT_RGBA32 == SDL_PIXELFORMAT_ABGR8888) {
    PixelRect part = op.whole;
    PixelRect screen{0, 0, surface_->w, surface_->h};
    if (!SDL_IntersectRect(Sdl(&part), Sdl(&screen), Sdl(&part))) return;
    if ((within || op.has_clip) && !SDL_IntersectRect(Sdl(&part), Sdl(&clip), Sdl(&part))) return;
    SDL_RenderFlush(renderer_);  // what is queued lands first
    TintedOnScreen(*op.text, op.whole, part, op.tint);
    return;
  }
  if (op.fill && within) {
    // Every sample of a stretched pixel is that pixel: the part inside the clip, stretched on
    // its own, gives the pixels the whole fill gives there.
    PixelRect part;
    if (!SDL_IntersectRect(Sdl(&op.whole), Sdl(&clip), Sdl(&part))) return;
    SDL_RenderCopy(renderer_, op.texture, srcp, Sdl(&part));
    return;
  }
  if (!op.turned) SDL_RenderCopy(renderer_, op.texture, srcp, Sdl(&op.whole));
  else
    SDL_RenderCopyExF(renderer_, op.texture, srcp, reinterpret_cast<const SDL_FRect*>(&op.dst), op.angle, nullptr,
                      static_cast<SDL_RendererFlip>(op.flip));
}

void Renderer::TintedOnScreen(const SDL_Surface& from, const PixelRect& at, const PixelRect& part, Tint tint) {
  // SDL blends a tinted copy into this screen with its generic blitter: each channel scaled by
  // its tint (c * m / 255), the colour weighted by the alpha below 255, then source plus
  // (255 - alpha) * destination / 255. The same arithmetic, skipping the clear pixels (which
  // leave the destination as it is), gives the same bytes far sooner for text.
  Uint8 mod[4][256];
  const int m[4] = {tint.r, tint.g, tint.b, tint.a};
  for (int c = 0; c < 4; ++c)
    for (int v = 0; v < 256; ++v) mod[c][v] = static_cast<Uint8>(v * m[c] / 255);
  for (int y = part.y; y < part.y + part.h; ++y) {
    const Uint8* s = static_cast<const Uint8*>(from.pixels) + (y - at.y) * from.pitch + (part.x - at.x) * 4;
    Uint8* d = static_cast<Uint8*>(surface_->pixels) + y * surface_->pitch + part.x * 4;
    for (int x = 0; x < part.w; ++x, s += 4, d += 4) {
      const unsigned a = mod[3][s[3]];
      if (a == 0) continue;
      unsigned r = mod[0][s[0]], g = mod[1][s[1]], b = mod[2][s[2]];
      if (a < 255) {
        r = r * a / 255;
        g = g * a / 255;
        b = b * a / 255;
      }
      const unsigned k = 255 - a;
      d[0] = static_cast<Uint8>(r + k * d[0] / 255);
      d[1] = static_cast<Uint8>(g + k * d[1] / 255);
      d[2] = static_cast<Uint8>(b + k * d[2] / 255);
      d[3] = static_cast<Uint8>(a + k * d[3] / 255);
    }
  }
}

namespace {
// One pixel (RGBA bytes) under a fill of `tint`, with FillOnScreen's arithmetic.
std::uint32_t FilledPixel(std::uint32_t under, Renderer::Tint tint) {
  std::uint8_t p[4];
  std::memcpy(p, &under, 4);
  const unsigned sa = tint.a;
  const unsigned src[4] = {tint.r, tint.g, tint.b, sa};
  if (sa == 255) {
    p[0] = tint.r, p[1] = tint.g, p[2] = tint.b, p[3] = 255;
  } else {
    const unsigned keep = 255 - sa;
    for (int c = 0; c < 4; ++c) {
      const unsigned add = c < 3 ? src[c] * sa / 255 : src[c];
      const unsigned v = keep * p[c];
      p[c] = static_cast<std::uint8_t>(add + ((v + 1 + (v >> 8)) >> 8));
    }
  }
  std::uint32_t out;
  std::memcpy(&out, p, 4);
  return out;
}
}  // namespace

namespace {
void StoreRow(Uint8* p, int w, Uint32 solid) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i four = _mm_set1_epi32(static_cast<int>(solid));
  for (; x + 4 <= w; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x * 4), four);
#elif defined(__ARM_NEON)
  const uint32x4_t four = vdupq_n_u32(solid);
  for (; x + 4 <= w; x += 4) vst1q_u32(reinterpret_cast<uint32_t*>(p + x * 4), four);
#endif
  std::fill_n(reinterpret_cast<Uint32*>(p) + x, w - x, solid);
}
}  // namespace

void Renderer::SolidOnScreen(const PixelRect& r, std::uint32_t pixel) {
  for (int y = r.y; y < r.y + r.h; ++y)
    StoreRow(static_cast<Uint8*>(surface_->pixels) + y * surface_->pitch + r.x * 4, r.w, pixel);
  drawn_area_ += static_cast<long long>(r.w) * r.h;
}

void Renderer::FillOnScreen(const PixelRect& r, Tint tint) {
  // The arithmetic of SDL's modulated, blended stretch of one white pixel (its source is
  // 255 * m / 255 = m, weighted by its alpha when that is below 255), done over the rows at
  // once: the same bytes, without SDL's per-pixel scaling loop.
  const int sa = tint.a;
  const int src[4] = {tint.r, tint.g, tint.b, sa};
  Uint8 add[4];
  for (int c = 0; c < 4; ++c) add[c] = static_cast<Uint8>(c < 3 && sa < 255 ? src[c] * sa / 255 : src[c]);
  // What is under keeps (255 - a) * d / 255 of itself. For every product x up to 255 * 255,
  // x / 255 is (x + 1 + (x >> 8)) >> 8, which fits sixteen bits: four pixels are blended at once
  // in 16-bit lanes (SSE2 or NEON), the row's tail one by one.
  const std::uint16_t keep = static_cast<std::uint16_t>(255 - sa);
#if defined(__SSE2__)
  const __m128i k = _mm_set1_epi16(static_cast<short>(keep)), one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
  const __m128i plus = _mm_setr_epi16(add[0], add[1], add[2], add[3], add[0], add[1], add[2], add[3]);
  const auto blend = [&](__m128i d) {
    __m128i x = _mm_mullo_epi16(d, k);
    return _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8), plus);
  };
#elif defined(__ARM_NEON)
  const uint16x8_t plus = {add[0], add[1], add[2], add[3], add[0], add[1], add[2], add[3]};
  const auto blend = [&](uint8x8_t d) {
    uint16x8_t x = vmulq_n_u16(vmovl_u8(d), keep);
    return vmovn_u16(vaddq_u16(vshrq_n_u16(vaddq_u16(vaddq_u16(x, vdupq_n_u16(1)), vshrq_n_u16(x, 8)), 8), plus));
  };
#endif
  for (int y = r.y; y < r.y + r.h; ++y) {
    Uint8* p = static_cast<Uint8*>(surface_->pixels) + y * surface_->pitch + r.x * 4;
    if (sa == 255) {
      StoreRow(p, r.w, static_cast<Uint32>(src[0]) | static_cast<Uint32>(src[1]) << 8 |
                           static_cast<Uint32>(src[2]) << 16 | 0xff000000u);
      continue;
    }
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= r.w; x += 4, p += 16) {
      __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i lo = blend(_mm_unpacklo_epi8(d, zero)), hi = blend(_mm_unpackhi_epi8(d, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
    }
#elif defined(__ARM_NEON)
    for (; x + 2 <= r.w; x += 2, p += 8) vst1_u8(p, blend(vld1_u8(p)));
#endif
    for (; x < r.w; ++x, p += 4)
      for (int c = 0; c < 4; ++c) {
        const unsigned v = keep * p[c];
        p[c] = static_cast<Uint8>(add[c] + ((v + 1 + (v >> 8)) >> 8));
      }
  }
}

void Renderer::DrawEverything() {
  changed_ = true;
  SetClip(nullptr);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  for (const DrawOp& op : ops_) Execute(op, nullptr);
  since_.assign(ops_.size(), frame_);
  still_.clear();  // kept layers are judged again from here
  still_known_ = false;
}

namespace {

using PixelRect = Renderer::PixelRect;

bool Overlap(const PixelRect& a, const PixelRect& b) { return SDL_HasIntersection(Sdl(&a), Sdl(&b)) == SDL_TRUE; }

PixelRect Union(const PixelRect& a, const PixelRect& b) {
  PixelRect u;
  SDL_UnionRect(Sdl(&a), Sdl(&b), Sdl(&u));
  return u;
}

// Adds a rectangle to a short list, merging it with any it overlaps; past a handful the list
// becomes its bounding box.
void AddDamage(std::vector<PixelRect>& rects, PixelRect r) {
  if (r.w <= 0 || r.h <= 0) return;
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < rects.size(); ++i)
      if (Overlap(rects[i], r)) {
        r = Union(r, rects[i]);
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(i));
        merged = true;
        break;
      }
  }
  rects.push_back(r);
  if (rects.size() > 8) {
    PixelRect all = rects[0];
    for (const PixelRect& x : rects) all = Union(all, x);
    rects.assign(1, all);
  }
}

// Copies the pixels of `from` within `area` into `to`, except those inside `skip` (same size and
// layout; `area` within both).
void CopyOutside(SDL_Surface& to, const SDL_Surface& from, const PixelRect& area, const std::vector<PixelRect>& skip) {
  std::vector<std::pair<int, int>> spans;
  const int end = area.x + area.w;
  for (int y = area.y; y < area.y + area.h; ++y) {
    spans.clear();
    for (const PixelRect& r : skip)
      if (y >= r.y && y < r.y + r.h) spans.emplace_back(std::max(area.x, r.x), std::min(end, r.x + r.w));
    std::sort(spans.begin(), spans.end());
    const auto* src = static_cast<const std::uint8_t*>(from.pixels) + static_cast<size_t>(y) * from.pitch;
    auto* dst = static_cast<std::uint8_t*>(to.pixels) + static_cast<size_t>(y) * to.pitch;
    int x = area.x;
    for (auto [x0, x1] : spans) {
      if (x0 > x) std::memcpy(dst + x * 4, src + x * 4, static_cast<size_t>(x0 - x) * 4);
      x = std::max(x, x1);
    }
    if (x < end) std::memcpy(dst + x * 4, src + x * 4, static_cast<size_t>(end - x) * 4);
  }
}

}  // namespace

std::vector<Renderer::PixelRect> Renderer::Damage() {
  // What each graphic drew last frame, by node and the order of its draws on that node.
  std::unordered_map<std::uint64_t, size_t> before;
  before.reserve(last_.size());
  auto key = [](const DrawOp& op, int nth) {
    return reinterpret_cast<std::uintptr_t>(op.node) * 31u + static_cast<std::uint64_t>(nth);
  };
  {
    std::unordered_map<const Node*, int> nth;
    for (size_t i = 0; i < last_.size(); ++i) before.emplace(key(last_[i], nth[last_[i].node]++), i);
  }
  std::vector<PixelRect> rects;
  std::vector<char> matched(last_.size(), 0);
  std::vector<long long> since(ops_.size(), frame_);
  std::unordered_map<const Node*, int> nth;
  long long last_index = -1;
  // A draw that is the same as before and keeps its order with the others changes no pixel;
  // everything else damages where it is now and where it was.
  for (size_t i = 0; i < ops_.size(); ++i) {
    const DrawOp& op = ops_[i];
    auto it = before.find(key(op, nth[op.node]++));
    if (it == before.end()) {
      AddDamage(rects, op.bounds);
      continue;
    }
    size_t j = it->second;
    matched[j] = 1;
    if (static_cast<long long>(j) > last_index && last_[j] == op) {
      last_index = static_cast<long long>(j);
      since[i] = j < since_.size() ? since_[j] : frame_;
      continue;
    }
    AddDamage(rects, op.bounds);
    AddDamage(rects, last_[j].bounds);
  }
  for (size_t j = 0; j < last_.size(); ++j)
    if (!matched[j]) AddDamage(rects, last_[j].bounds);
  since_.swap(since);
  return rects;
}

void Renderer::WidenForWholeDraws(std::vector<PixelRect>& rects, size_t begin, size_t end) const {
  // A copy whose pixels depend on the clip is drawn whole: its area joins the rectangles. So
  // does a fill they would cut down to a single pixel, which would copy unscaled.
  auto cut = [](const DrawOp& op, const PixelRect& r) {
    if (!op.clip_exact) return true;
    if (!op.fill) return false;
    PixelRect part;
    return SDL_IntersectRect(Sdl(&op.bounds), Sdl(&r), Sdl(&part)) && part.w == 1 && part.h == 1;
  };
  for (bool grown = true; grown;) {
    grown = false;
    for (size_t i = begin; i < end && !grown; ++i) {
      const DrawOp& op = ops_[i];
      if (op.clip_exact && !op.fill) continue;
      for (const PixelRect& r : rects)
        if (Overlap(r, op.bounds) && !Contains(r, op.bounds) && cut(op, r)) {
          AddDamage(rects, op.bounds);
          grown = true;
          break;
        }
    }
  }
}

void Renderer::ClearRect(const PixelRect& r) {
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderFillRect(renderer_, Sdl(&r));
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
}

void Renderer::DrawChanges() {
  std::vector<PixelRect> rects = Damage();
  if (rects.empty()) return;
  changed_ = true;
  // The still layer holds the first draws of the frame when they are what it was made from.
  size_t base = 0;
  if (!still_.empty() && still_.size() <= ops_.size() && std::equal(still_.begin(), still_.end(), ops_.begin()))
    base = still_.size();
  WidenForWholeDraws(rects, base, ops_.size());
  std::vector<PixelRect> hidden;
  for (const PixelRect& r : rects) {
    SetClip(&r);
    if (base > 0 && surface_) {
      SDL_RenderFlush(renderer_);
      // The layer is not copied where an opaque core drawn above covers it again.
      hidden.clear();
      for (size_t i = base; i < ops_.size(); ++i)
        if (PixelRect c; ops_[i].core.w > 0 && SDL_IntersectRect(Sdl(&ops_[i].core), Sdl(&r), Sdl(&c)))
          hidden.push_back(c);
      CopyOutside(*surface_, *still_surface_, r, hidden);
    } else if (base > 0) {
      SDL_SetTextureBlendMode(still_texture_, SDL_BLENDMODE_NONE);
      SDL_RenderCopy(renderer_, still_texture_, Sdl(&r), Sdl(&r));
    }
    DrawWithin(r, base, ops_.size(), base == 0);
  }
}

void Renderer::ExecuteWithin(const DrawOp& op, const PixelRect& r) {
  PixelRect area, core;
  if (!SDL_IntersectRect(Sdl(&op.bounds), Sdl(&r), Sdl(&area))) return;
  // No core (or none in `r`): one copy.
  if (!SDL_IntersectRect(Sdl(&op.core), Sdl(&area), Sdl(&core))) {
    Execute(op, &r);
    return;
  }
  const size_t drawn = drawn_;
  // Blended above, below, left and right of the core; the core copied as it is.
  const PixelRect around[] = {{area.x, area.y, area.w, core.y - area.y},
                              {area.x, core.y + core.h, area.w, area.y + area.h - core.y - core.h},
                              {area.x, core.y, core.x - area.x, core.h},
                              {core.x + core.w, core.y, area.x + area.w - core.x - core.w, core.h}};
  for (const PixelRect& p : around)
    if (p.w > 0 && p.h > 0) Execute(op, &p);
  SDL_SetTextureBlendMode(op.texture, SDL_BLENDMODE_NONE);
  Execute(op, &core);
  SDL_SetTextureBlendMode(op.texture, SDL_BLENDMODE_BLEND);
  drawn_ = drawn + 1;
  ++opaque_copies_;
}

namespace {
// A frame that drew more pixels than this leaves the still layer to a later frame.
constexpr long long kLayerDeferArea = 1920 * 1080 / 2;
// Areas smaller than this are drawn plainly: splitting them costs more than it saves.
constexpr long long kSplitArea = 256 * 1024;
}  // namespace

void Renderer::DrawWithin(const PixelRect& r, size_t begin, size_t end, bool over_black) {
  auto plainly = [&](const PixelRect& part, size_t from, bool black) {
    SetClip(&part);
    if (black) ClearRect(part);
    for (size_t i = from; i < end; ++i)
      if (Overlap(part, ops_[i].bounds)) ExecuteWithin(ops_[i], part);
  };
  const bool direct_fills = surface_ && redraw_ == Redraw::Changed && !SDL_GetRenderTarget(renderer_);
  std::vector<size_t> in;
  for (size_t i = begin; i < end; ++i)
    if (Overlap(r, ops_[i].bounds)) in.push_back(i);
  // A copy whose pixels depend on its clip is never cut into parts.
  bool cuttable = direct_fills && static_cast<long long>(r.w) * r.h >= kSplitArea;
  for (size_t i : in) cuttable = cuttable && ops_[i].clip_exact;
  if (!cuttable) {
    plainly(r, begin, over_black);
    return;
  }
  // The area within r each draw covers (fills: all of it; others: at most it), and where it is
  // opaque whatever lies under it.
  struct Part {
    size_t op;
    PixelRect area, opaque;
  };
  std::vector<Part> parts;
  parts.reserve(in.size());
  for (size_t i : in) {
    const DrawOp& op = ops_[i];
    Part p{i, {}, {}};
    SDL_IntersectRect(Sdl(&op.bounds), Sdl(&r), Sdl(&p.area));
    if (op.fill && op.tint.a == 255) p.opaque = p.area;
    else if (op.core.w > 0) SDL_IntersectRect(Sdl(&op.core), Sdl(&r), Sdl(&p.opaque));
    parts.push_back(p);
  }
  // Cells: bands between the parts' top and bottom edges, cut at their left and right edges, so
  // that every part covers a cell wholly or not at all.
  std::vector<int> ys{r.y, r.y + r.h}, xs;
  for (const Part& p : parts)
    for (const PixelRect& a : {p.area, p.opaque})
      if (a.w > 0) ys.insert(ys.end(), {a.y, a.y + a.h});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  struct Span {
    PixelRect rect;
    size_t from;  // the first draw to carry out there
  };
  std::vector<Span> spans, open;
  struct Solid {
    PixelRect rect;
    std::uint32_t pixel;
  };
  std::vector<Solid> solids;
  std::vector<Tint> tints;
  for (size_t b = 0; b + 1 < ys.size(); ++b) {
    const int y0 = ys[b], y1 = ys[b + 1];
    xs.assign({r.x, r.x + r.w});
    for (const Part& p : parts)
      for (const PixelRect& a : {p.area, p.opaque})
        if (a.w > 0 && a.y < y1 && a.y + a.h > y0) xs.insert(xs.end(), {a.x, a.x + a.w});
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::vector<Span> row;
    for (size_t c = 0; c + 1 < xs.size(); ++c) {
      const PixelRect cell{xs[c], y0, xs[c + 1] - xs[c], y1 - y0};
      auto covers = [&](const PixelRect& a) { return a.w > 0 && Contains(a, cell); };
      // From the top down: plain fills until an opaque one (or the bottom, over black) give one
      // colour; anything else, or an unknown bottom, is drawn as usual from its opaque cover.
      tints.clear();
      bool solid = false, decided = false;
      std::uint32_t pixel = 0xff000000u;  // opaque black, as a cleared screen
      size_t from = begin;
      for (size_t k = parts.size(); k-- > 0 && !decided;) {
        const Part& p = parts[k];
        if (!covers(p.area)) continue;
        const DrawOp& op = ops_[p.op];
        if (op.fill && op.tint.a == 255) {
          pixel = FilledPixel(0, op.tint);
          solid = decided = true;
        } else if (op.fill) {
          tints.push_back(op.tint);
        } else {
          decided = true;
          for (size_t q = k + 1; q-- > 0;)
            if (covers(parts[q].opaque)) {
              from = parts[q].op;
              break;
            }
        }
      }
      if (!decided) solid = over_black;
      if (solid) {
        for (size_t t = tints.size(); t-- > 0;) pixel = FilledPixel(pixel, tints[t]);
        if (!solids.empty() && solids.back().pixel == pixel && solids.back().rect.y == y0 &&
            solids.back().rect.x + solids.back().rect.w == cell.x)
          solids.back().rect.w += cell.w;
        else
          solids.push_back({cell, pixel});
        continue;
      }
      if (!row.empty() && row.back().from == from && row.back().rect.x + row.back().rect.w == cell.x)
        row.back().rect.w += cell.w;
      else
        row.push_back({cell, from});
    }
    // Spans of the band continue those of the band above that have the same columns.
    std::vector<Span> next;
    for (Span& s : row) {
      auto above = std::find_if(open.begin(), open.end(), [&](const Span& o) {
        return o.from == s.from && o.rect.x == s.rect.x && o.rect.w == s.rect.w && o.rect.y + o.rect.h == y0;
      });
      if (above != open.end()) {
        above->rect.h += s.rect.h;
        next.push_back(*above);
        open.erase(above);
      } else {
        next.push_back(s);
      }
    }
    spans.insert(spans.end(), open.begin(), open.end());
    open.swap(next);
  }
  spans.insert(spans.end(), open.begin(), open.end());
  for (const Span& sp : spans) plainly(sp.rect, sp.from, over_black && sp.from == begin);
  SDL_RenderFlush(renderer_);
  for (const Solid& so : solids) SolidOnScreen(so.rect, so.pixel);
  if (!solids.empty()) ++drawn_;
}

void Renderer::KeepStillLayers() {
  // The draws at the bottom that have not changed for a while are drawn once more into a
  // layer of their own, so that damage over them is repaired by one plain copy.
  size_t settled = 0;
  while (settled < ops_.size() && settled < since_.size() && frame_ - since_[settled] >= settle_frames_) ++settled;
  // The layer holds still_; the frame starts with `common` of those draws.
  size_t common = 0;
  while (common < still_.size() && common < settled && still_[common] == ops_[common]) ++common;
  const bool stale = common < still_.size();
  if (frame_ - still_made_ < settle_frames_ || (!stale && settled <= still_.size())) return;
  // A frame that drew much already leaves the layer to the next one: the layer only saves work
  // later, and it would double this frame's.
  if (drawn_area_ > kLayerDeferArea) return;
  if (settled == 0) {
    still_.clear();
    return;
  }
  // A stale layer keeps what it shares with the frame's bottom draws only where the draws it
  // lost never drew; there it is drawn again from the bottom.
  const size_t from = stale ? 0 : common;
  if (surface_) {
    if (!still_surface_) {
      still_surface_ = SDL_CreateRGBSurfaceWithFormat(0, surface_->w, surface_->h, 32, surface_->format->format);
      if (!still_surface_ || still_surface_->pitch != surface_->pitch) {
        Log::Warning(std::string("Renderer: no still layer: ") + SDL_GetError());
        still_made_ = frame_ + (1ll << 40);  // never try again
        return;
      }
    }
    // Two ways to the new layer; the one drawing less is taken. Either only where the layer
    // changes (the draws it loses and gains) is drawn, over what it held; or the screen, which
    // outside the draws above the settled ones shows what the layer must, is copied there, and
    // only under those draws is the layer drawn. The drawing goes into the layer by lending the
    // screen surface the layer's pixels, so fills take the quick way there too.
    std::vector<PixelRect> changes, above;
    for (size_t i = common; i < still_.size(); ++i) AddDamage(changes, still_[i].bounds);
    for (size_t i = common; i < settled; ++i) AddDamage(changes, ops_[i].bounds);
    WidenForWholeDraws(changes, from, settled);
    for (size_t i = settled; i < ops_.size(); ++i) AddDamage(above, ops_[i].bounds);
    WidenForWholeDraws(above, from, settled);
    auto area = [](const std::vector<PixelRect>& rects) {
      long long a = 0;
      for (const PixelRect& r : rects) a += static_cast<long long>(r.w) * r.h;
      return a;
    };
    // Copying costs about a quarter of drawing, pixel for pixel.
    // A layer whose pixels are not known to be its draws is made the second way, from black.
    const bool copy =
        !still_known_ || area(above) + static_cast<long long>(surface_->w) * surface_->h / 4 < area(changes);
    SDL_RenderFlush(renderer_);
    if (copy) CopyOutside(*still_surface_, *surface_, {0, 0, surface_->w, surface_->h}, above);
    std::swap(surface_->pixels, still_surface_->pixels);
    for (const PixelRect& r : copy ? above : changes) DrawWithin(r, from, settled, from == 0);
    SDL_RenderFlush(renderer_);
    std::swap(surface_->pixels, still_surface_->pixels);
  } else {
    if (!still_texture_) {
      still_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET,
                                         static_cast<int>(size_.x), static_cast<int>(size_.y));
      if (!still_texture_) {
        Log::Warning(std::string("Renderer: no still layer: ") + SDL_GetError());
        still_made_ = frame_ + (1ll << 40);  // never try again
        return;
      }
    }
    SDL_Texture* screen = SDL_GetRenderTarget(renderer_);
    SDL_SetRenderTarget(renderer_, still_texture_);
    clip_set_ = false;
    if (from == 0) {
      SetClip(nullptr);
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
    }
    for (size_t i = from; i < settled; ++i) Execute(ops_[i], nullptr);
    SDL_SetRenderTarget(renderer_, screen);
    clip_set_ = false;
  }
  still_.assign(ops_.begin(), ops_.begin() + static_cast<std::ptrdiff_t>(settled));
  still_made_ = frame_;
  still_known_ = true;
}

namespace {
// Where a linear stretch of `n` source pixels to `m` samples only pixels of [c0, c1): output
// pixel i samples around (i + 0.5) * n / m - 0.5 and the pixel after it, with one pixel more on
// each side for SDL's fixed-point steps. Returns [first, end) in output pixels.
std::pair<int, int> StretchedSpan(int c0, int c1, int n, int m) {
  const double k = static_cast<double>(m) / n;
  int first = static_cast<int>(std::ceil((c0 + 0.5) * k - 0.5)) + 1;
  int end = static_cast<int>(std::ceil((c1 - 0.5) * k - 0.5)) - 1;
  return {std::max(first, 0), std::min(end, m)};
}
}  // namespace

const Renderer::Stretch* Renderer::Stretched(SDL_Texture* texture, std::uint64_t source, const SDL_Rect& part,
                                             const PixelRect& core, int w, int h) {
  StretchKey key{source, part.x, part.y, part.w, part.h, w, h};
  auto it = stretches_.find(key);
  if (it != stretches_.end()) {
    it->second.last_used = frame_;
    return &it->second;
  }
  Uint32 format = 0;
  SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
  if (SDL_QueryTexture(texture, &format, nullptr, nullptr, nullptr) != 0 || SDL_GetTextureBlendMode(texture, &blend) != 0)
    return nullptr;
  SDL_Texture* t = TakeSpareStretch(format, w, h);
  if (!t) t = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_TARGET, w, h);
  if (!t) return nullptr;
  // The stretch alone, as SDL makes it before blending: plain pixels, no tint, no blend. It
  // covers the whole texture, so nothing of a spare's earlier stretch is left.
  SDL_Texture* screen = SDL_GetRenderTarget(renderer_);
  SDL_SetRenderTarget(renderer_, t);
  SDL_RenderSetClipRect(renderer_, nullptr);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  SDL_SetTextureColorMod(texture, 255, 255, 255);
  SDL_SetTextureAlphaMod(texture, 255);
  int rc = SDL_RenderCopy(renderer_, texture, &part, nullptr);
  SDL_SetRenderTarget(renderer_, screen);  // carries the copy out
  clip_set_ = false;
  SDL_SetTextureBlendMode(texture, blend);
  SDL_SetTextureBlendMode(t, blend);
  if (rc != 0) {
    SDL_DestroyTexture(t);
    return nullptr;
  }
  Stretch st{t, ++next_stretch_id_ | kStretchSourceBit, frame_, static_cast<size_t>(w) * h * 4, {}};
  // Opaque wherever every source pixel it mixes is: the core mapped through the stretch.
  if (PixelRect c; core.w > 0 && SDL_IntersectRect(Sdl(&core), &part, Sdl(&c))) {
    auto [x0, x1] = StretchedSpan(c.x - part.x, c.x - part.x + c.w, part.w, w);
    auto [y0, y1] = StretchedSpan(c.y - part.y, c.y - part.y + c.h, part.h, h);
    if (x1 > x0 && y1 > y0) st.core = {x0, y0, x1 - x0, y1 - y0};
  }
  stretch_bytes_ += st.bytes;
  return &stretches_.emplace(key, st).first->second;
}

void Renderer::EvictStretches() {
  // A moving picture's size on screen can swing by a pixel from frame to frame, so stretches
  // are kept a little while after their last use, within a budget, oldest out first.
  std::vector<decltype(stretches_)::iterator> idle;
  for (auto it = stretches_.begin(); it != stretches_.end();) {
    if (frame_ - it->second.last_used > kStretchKeepFrames) {
      stretch_bytes_ -= it->second.bytes;
      KeepSpareStretch(it->second.texture, it->second.bytes);
      it = stretches_.erase(it);
    } else {
      if (it->second.last_used < frame_) idle.push_back(it);
      ++it;
    }
  }
  if (stretch_bytes_ > kStretchBudgetBytes) {
    std::sort(idle.begin(), idle.end(), [](auto a, auto b) { return a->second.last_used < b->second.last_used; });
    for (auto it : idle) {
      if (stretch_bytes_ <= kStretchBudgetBytes) break;
      stretch_bytes_ -= it->second.bytes;
      KeepSpareStretch(it->second.texture, it->second.bytes);
      stretches_.erase(it);
    }
  }
  // Spares go oldest first: those that waited too long, then as many as the budget needs.
  size_t drop = 0;
  while (drop < spare_stretches_.size() &&
         (frame_ - spare_stretches_[drop].since > kSpareStretchFrames || spare_bytes_ > kSpareStretchBytes)) {
    spare_bytes_ -= spare_stretches_[drop].bytes;
    SDL_DestroyTexture(spare_stretches_[drop].texture);
    ++drop;
  }
  spare_stretches_.erase(spare_stretches_.begin(), spare_stretches_.begin() + static_cast<std::ptrdiff_t>(drop));
}

SDL_Texture* Renderer::TakeSpareStretch(std::uint32_t format, int w, int h) {
  for (size_t i = 0; i < spare_stretches_.size(); ++i) {
    const SpareStretch& sp = spare_stretches_[i];
    if (sp.format != format || sp.w != w || sp.h != h) continue;
    SDL_Texture* t = sp.texture;
    spare_bytes_ -= sp.bytes;
    spare_stretches_.erase(spare_stretches_.begin() + static_cast<std::ptrdiff_t>(i));
    return t;
  }
  return nullptr;
}

void Renderer::KeepSpareStretch(SDL_Texture* texture, size_t bytes) {
  SpareStretch sp{texture, 0, 0, 0, frame_, bytes};
  if (SDL_QueryTexture(texture, &sp.format, nullptr, &sp.w, &sp.h) != 0) {
    SDL_DestroyTexture(texture);
    return;
  }
  spare_stretches_.push_back(sp);
  spare_bytes_ += bytes;
}

size_t Renderer::stretchedDrawsLastFrame() const {
  return static_cast<size_t>(
      std::count_if(last_.begin(), last_.end(), [](const DrawOp& op) { return (op.source & kStretchSourceBit) != 0; }));
}

size_t Renderer::StretchKeyHash::operator()(const StretchKey& k) const {
  size_t h = std::hash<std::uint64_t>{}(k.source);
  for (int v : {k.sx, k.sy, k.sw, k.sh, k.w, k.h}) h = Mix(h, static_cast<std::uint64_t>(v));
  return h;
}

SDL_Texture* Renderer::Prepared(const Node* node, const CopySource& from, const PreparedKey& key,
                                SDL_Texture* original) {
  auto it = prepared_.find(key);
  if (it != prepared_.end()) {
    it->second.last_used = frame_;
    return it->second.texture;
  }
  auto [site, fresh] = sites_.try_emplace(SiteKey{node, key.source}, Site{key, frame_});
  if (!fresh) {
    bool held = site->second.key == key && site->second.frame == frame_ - 1;
    site->second = {key, frame_};
    if (!held) return nullptr;
  }
  SDL_Rect src{key.sx, key.sy, key.sw, key.sh};
  SDL_Surface* s = MakePrepared(from.pixels, src, key.w, key.h, key.tint.r, key.tint.g, key.tint.b, key.tint.a,
                                static_cast<SDL_ScaleMode>(key.filter));
  if (!s) {
    Log::Warning(std::string("Renderer: cannot prepare a copy, drawing directly: ") + SDL_GetError());
    return nullptr;
  }
  SDL_Texture* t = SDL_CreateTextureFromSurface(renderer_, s);
  SDL_FreeSurface(s);
  if (!t) {
    Log::Warning(std::string("Renderer: cannot prepare a copy, drawing directly: ") + SDL_GetError());
    return nullptr;
  }
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  // A turned copy is resampled once more by the rotation; keep the filter the original had.
  SDL_ScaleMode filter = SDL_ScaleModeNearest;
  SDL_GetTextureScaleMode(original, &filter);
  SDL_SetTextureScaleMode(t, filter);
  PreparedCopy copy{t, static_cast<size_t>(key.w) * key.h * 4, frame_};
  prepared_bytes_ += copy.bytes;
  prepared_.emplace(key, copy);
  return t;
}

void Renderer::EvictPrepared() {
  if (frame_ % 60 == 0) {
    for (auto it = prepared_.begin(); it != prepared_.end();) {
      if (frame_ - it->second.last_used > kTextKeepFrames) {
        SDL_DestroyTexture(it->second.texture);
        prepared_bytes_ -= it->second.bytes;
        it = prepared_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = sites_.begin(); it != sites_.end();)
      it = frame_ - it->second.frame > kTextKeepFrames ? sites_.erase(it) : std::next(it);
  }
  if (prepared_bytes_ <= kPreparedBudgetBytes) return;
  std::vector<decltype(prepared_)::iterator> idle;
  for (auto it = prepared_.begin(); it != prepared_.end(); ++it)
    if (it->second.last_used < frame_) idle.push_back(it);
  std::sort(idle.begin(), idle.end(), [](auto a, auto b) { return a->second.last_used < b->second.last_used; });
  for (auto it : idle) {
    if (prepared_bytes_ <= kPreparedBudgetBytes) break;
    SDL_DestroyTexture(it->second.texture);
    prepared_bytes_ -= it->second.bytes;
    prepared_.erase(it);
  }
}

bool Renderer::Reaches(Rect local) const {
  Placement at;
  if (!Place(to_screen_, size_, local, at)) return false;
  PixelRect screen{0, 0, static_cast<int>(size_.x), static_cast<int>(size_.y)}, part;
  if (!SDL_IntersectRect(Sdl(&at.reach), Sdl(&screen), Sdl(&part))) return false;
  return !visit_clip_ || SDL_IntersectRect(Sdl(&part), Sdl(&*visit_clip_), Sdl(&part));
}

void Renderer::DrawTexture(const Node& node, const Texture* texture, Rect local, Rect source, Color color) {
  if (color.a <= 0) return;
  if (!texture) {
    DrawSdlTexture(&node, white_, {0, white_pixels_, {}}, {}, local, color);
    return;
  }
  // A picture wholly off screen or outside its mask gets no renderer copy: a grid or a list
  // draws many more than it shows, and each copy holds all its pixels.
  if (!Reaches(local)) return;
  const bool copying = !texture->pending() && !texture->HasRendererTexture(generation_);
  const size_t bytes = static_cast<size_t>(texture->width()) * static_cast<size_t>(texture->height()) * 4;
  if (copying && upload_budget_ > 0 && uploaded_ > 0 && uploaded_ + bytes > upload_budget_) {
    ++deferred_uploads_;
    return;
  }
  SDL_Texture* t = texture->RendererTexture(renderer_, generation_);
  if (!t) return;
  if (copying) uploaded_ += bytes;
  // Prepared copies are made from the pixels: decoded again if the texture let them go.
  SDL_Surface* pixels = path_ == DrawPath::PreparedCopies ? texture->surface() : texture->keptSurface();
  Texture::Box core = texture->opaqueCore();
  DrawSdlTexture(&node, t, {texture->serial(), pixels, {core.x, core.y, core.w, core.h}}, source, local, color);
}

void Renderer::DrawTextureWithMaterial(const Node& node, const Texture* texture, Rect local, Rect source,
                                       Color color, const MaterialUse& material) {
  MaterialEffects::Drawn d = effects_.Apply(texture, source, color, material, frame_);
  DrawTexture(node, d.texture, local, d.source, d.color);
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

Renderer::CachedText* Renderer::TextEntry(const TextRequest& text, Rect local) {
  int wrap = text.wrap ? std::max(1, static_cast<int>(local.width)) : 0;
  std::string key = std::to_string(text.fontSize) + "|" + std::to_string(wrap) + "|" +
                    std::to_string(static_cast<int>(text.alignment)) + "|" + text.text;
  auto it = text_cache_.find(key);
  if (it == text_cache_.end()) {
    TTF_Font* font = Font(text.fontSize);
    if (!font) return nullptr;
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
      entry.pixels = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
      entry.id = kTextSourceBit | ++next_text_id_;
      SDL_FreeSurface(s);
      if (entry.texture) SDL_SetTextureBlendMode(entry.texture, SDL_BLENDMODE_BLEND);
    } else {
      Log::Error(std::string("Renderer: cannot render text: ") + TTF_GetError());
    }
    it = text_cache_.emplace(key, entry).first;
  }
  it->second.last_used = frame_;
  return it->second.texture ? &it->second : nullptr;
}

Rect Renderer::TextPlace(const TextRequest& text, Rect local, float w, float h) {
  int column = static_cast<int>(text.alignment) % 3, row = static_cast<int>(text.alignment) / 3;
  float x = column == 0 ? local.x : column == 1 ? local.x + (local.width - w) / 2 : local.x + local.width - w;
  // Rows run top to bottom; local y is up.
  float y = row == 0 ? local.y + local.height - h : row == 1 ? local.y + (local.height - h) / 2 : local.y;
  return {x, y, w, h};
}

void Renderer::DrawText(const Node& node, const TextRequest& text, Rect local, Color color) {
  if (color.a <= 0 || text.text.empty()) return;
  CachedText* entry = TextEntry(text, local);
  if (!entry) return;
  const Rect at = TextPlace(text, local, static_cast<float>(entry->width), static_cast<float>(entry->height));
  DrawSdlTexture(&node, entry->texture, {entry->id, entry->pixels, {}}, {}, at, color);
}

void Renderer::DrawOutlinedText(const Node& node, const TextRequest& text, Rect local, Color fill, Color edge,
                                float width) {
  // Labels are made at one font pixel a unit, so the edge is whole pixels of the label; a
  // fractional or very wide edge is drawn the plain way.
  const int w = static_cast<int>(std::lround(width));
  if (text.text.empty() || w < 1 || w > 16 || std::fabs(width - static_cast<float>(w)) > 1e-3f) {
    DrawContext::DrawOutlinedText(node, text, local, fill, edge, width);
    return;
  }
  const Tint f{Channel(fill.r), Channel(fill.g), Channel(fill.b), Channel(fill.a)};
  const Tint e{Channel(edge.r), Channel(edge.g), Channel(edge.b), Channel(edge.a)};
  if (f.a == 0 && e.a == 0) return;
  CachedText* glyphs = TextEntry(text, local);
  if (!glyphs || !glyphs->pixels) return;
  char colours[64];
  std::snprintf(colours, sizeof colours, "|edge %d|%02x%02x%02x%02x|%02x%02x%02x%02x", w, f.r, f.g, f.b, f.a, e.r, e.g,
                e.b, e.a);
  const int wrap = text.wrap ? std::max(1, static_cast<int>(local.width)) : 0;
  const std::string key = std::to_string(text.fontSize) + "|" + std::to_string(wrap) + "|" +
                          std::to_string(static_cast<int>(text.alignment)) + "|" + text.text + colours;
  auto it = outlined_cache_.find(key);
  if (it == outlined_cache_.end()) {
    // Each edge copy blends the edge colour at its alpha; over one another they leave the edge
    // colour at 1 - the product of (1 - alpha), and the text blends over that. Composed here
    // once, in straight alpha, it blends into the screen as the nine copies did.
    const SDL_Surface* src = glyphs->pixels;
    const int gw = src->w, gh = src->h, cw = gw + 2 * w, ch = gh + 2 * w;
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, cw, ch, 32, SDL_PIXELFORMAT_RGBA32);
    CachedText entry;
    if (out) {
      // The glyphs' coverage with a clear margin of two edge widths, so every tap is in it.
      const int pw = gw + 4 * w;
      std::vector<Uint8> cover(static_cast<size_t>(pw) * (gh + 4 * w), 0);
      for (int y = 0; y < gh; ++y) {
        const Uint8* row = static_cast<const Uint8*>(src->pixels) + y * src->pitch;
        for (int x = 0; x < gw; ++x) cover[static_cast<size_t>(y + 2 * w) * pw + x + 2 * w] = row[x * 4 + 3];
      }
      // 1 - edge alpha x coverage, and fill alpha x coverage, by coverage.
      float keep[256], top_of[256];
      for (int v = 0; v < 256; ++v) {
        keep[v] = 1 - (e.a / 255.0f) * (v / 255.0f);
        top_of[v] = (f.a / 255.0f) * (v / 255.0f);
      }
      int taps[8], n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx || dy) taps[n++] = dy * w * pw + dx * w;
      for (int y = 0; y < ch; ++y) {
        Uint8* d = static_cast<Uint8*>(out->pixels) + y * out->pitch;
        // The out pixel (x, y) is the glyph pixel (x - w, y - w): (x + w, y + w) in the margin.
        const Uint8* c = cover.data() + static_cast<size_t>(y + w) * pw + w;
        for (int x = 0; x < cw; ++x, d += 4, ++c) {
          float clear = 1;
          for (int t : taps) clear *= keep[c[-t]];
          const float ring = 1 - clear, top = top_of[*c];
          const float a = top + ring * (1 - top);
          if (a <= 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            continue;
          }
          const float under = ring * (1 - top), inv = 1 / a;
          d[0] = static_cast<Uint8>((f.r * top + e.r * under) * inv + 0.5f);
          d[1] = static_cast<Uint8>((f.g * top + e.g * under) * inv + 0.5f);
          d[2] = static_cast<Uint8>((f.b * top + e.b * under) * inv + 0.5f);
          d[3] = static_cast<Uint8>(a * 255 + 0.5f);
        }
      }
      entry.texture = SDL_CreateTextureFromSurface(renderer_, out);
      entry.width = cw;
      entry.height = ch;
      entry.pixels = out;
      entry.id = kTextSourceBit | ++next_text_id_;
      if (entry.texture) SDL_SetTextureBlendMode(entry.texture, SDL_BLENDMODE_BLEND);
    }
    it = outlined_cache_.emplace(key, entry).first;
  }
  it->second.last_used = frame_;
  if (!it->second.texture) return;
  // Placed as the text is, widened by the edge on every side.
  Rect at = TextPlace(text, local, static_cast<float>(glyphs->width), static_cast<float>(glyphs->height));
  at = {at.x - static_cast<float>(w), at.y - static_cast<float>(w), at.width + 2.0f * static_cast<float>(w),
        at.height + 2.0f * static_cast<float>(w)};
  DrawSdlTexture(&node, it->second.texture, {it->second.id, it->second.pixels, {}}, {}, at, Color::White());
}

void Renderer::EvictText() {
  if (frame_ % 60 != 0) return;
  for (auto* cache : {&text_cache_, &outlined_cache_}) {
    for (auto it = cache->begin(); it != cache->end();) {
      if (frame_ - it->second.last_used > kTextKeepFrames) {
        if (it->second.texture) SDL_DestroyTexture(it->second.texture);
        if (it->second.pixels) SDL_FreeSurface(it->second.pixels);
        it = cache->erase(it);
      } else {
        ++it;
      }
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

bool Renderer::CopyFrame(std::vector<std::uint8_t>& out) {
  int w = static_cast<int>(size_.x), h = static_cast<int>(size_.y);
  out.resize(static_cast<size_t>(w) * h * 4);
  if (surface_) {
    for (int y = 0; y < h; ++y)
      std::memcpy(out.data() + static_cast<size_t>(y) * w * 4, static_cast<Uint8*>(surface_->pixels) + y * surface_->pitch,
                  static_cast<size_t>(w) * 4);
    return true;
  }
  SDL_SetRenderTarget(renderer_, target_);
  int rc = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, out.data(), w * 4);
  SDL_SetRenderTarget(renderer_, nullptr);
  return rc == 0;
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
