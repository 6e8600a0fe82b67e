#pragma once
// Renderer: draws an App's canvases onto the 1920x1080 logical screen each frame (in the Render
// phase) — tint and alpha by colour modulation, rotation and mirroring by rotated copies, masks
// by clip rectangles, text through the built-in font with a texture cache — and reads the screen
// back for screenshots and pixel probes.
//
// Headless, the screen is a software renderer over a plain surface: no video device is needed.
// With a window, the frame is drawn into a render target of the logical size and then scaled,
// letterboxed, into the window.
//
// Each frame redraws only what changed. The graphics' draws are recorded while the tree is
// walked and compared with the last frame's: a draw that is new, gone, different (texture,
// pixels, place, tint, clip) or out of order with the others damages where it is and where it
// was, and only the damaged rectangles are drawn again. Nothing has to mark itself dirty, so
// any kind of graphic that draws through the DrawContext is covered; pixels rewritten in place
// under an unchanged texture need Invalidate(). The draws at the bottom that have held for a
// while are kept drawn in a still layer, so repairing damage over them is one plain copy.
// The result is the frame a full redraw gives, pixel for pixel: a copy whose pixels would shift
// under a clip rectangle (a scaled copy on the software renderer re-derives its source
// rectangle) is drawn whole instead of cut. On the software renderer a filtered scaled copy is
// blended from a stretch of its source kept at the size on screen (SDL blends such a stretch
// too), which damage may cut like any unscaled copy; only a copy its own mask cuts on screen
// keeps SDL's re-derived stretch. Headless, tinted labels and plain fills are blended straight
// into the screen's pixels with SDL's arithmetic, skipping its per-pixel generic blitter.
//
// The software renderer can also draw tinted or scaled pixels from prepared copies (the source
// scaled to the size on screen with the tint applied, made once, found by content so a change
// never shows a stale copy; a graphic whose look changes every frame draws directly). They
// round translucent pixels a few levels differently from the direct draws, so they are chosen
// only on request (SetDrawPath).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/App.h"
#include "platform/DrawContext.h"
#include "platform/OutlineEffect.h"
#include "platform/Result.h"

struct SDL_Rect;
struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Texture;
struct SDL_Window;
union SDL_Event;
typedef struct _TTF_Font TTF_Font;

namespace platform {

class Renderer : public DrawContext {
 public:
  // Pixel rectangles, laid out as SDL's (x, y, w, h).
  struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PixelRect&) const = default;
  };
  struct FloatRect {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const FloatRect&) const = default;
  };
  // A draw's colour and alpha modulation.
  struct Tint {
    std::uint8_t r, g, b, a;
    bool operator==(const Tint&) const = default;
  };

  // A renderer with no window, drawing into memory.
  static Result<std::unique_ptr<Renderer>> CreateHeadless(Vec2 size = {1920, 1080});
  enum class VSync { On, Off };
  static Result<std::unique_ptr<Renderer>> CreateForWindow(SDL_Window* window, Vec2 size, VSync vsync);
  ~Renderer() override;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Draws the App after every frame until Detach (or the renderer's end).
  void Attach(App& app);
  void Detach();
  // One frame of the App, presented to the window when there is one.
  void Render(App& app);

  // How tinted and scaled draws reach the screen; chosen from the renderer's kind at creation.
  enum class DrawPath { PreparedCopies, Direct };
  void SetDrawPath(DrawPath path) { path_ = path; }
  DrawPath drawPath() const { return path_; }
  // Whether a frame redraws only what changed since the last one, or clears and draws everything.
  enum class Redraw { Changed, Everything };
  void SetRedraw(Redraw redraw) { redraw_ = redraw; }
  Redraw redraw() const { return redraw_; }

  Status Screenshot(const std::string& path);
  // The last frame's pixels, RGBA, rows top to bottom. False when the screen cannot be read.
  bool CopyFrame(std::vector<std::uint8_t>& out);
  // The colour at a logical screen pixel, origin bottom-left (y up) like the rest of the UI.
  Color ReadPixel(int x, int y);

  // At most this many bytes of pictures are copied to the renderer in one frame (0: no limit;
  // a window's renderer starts with kWindowUploadBudget). A picture past the budget is left out
  // of the frame, as one still decoding is, and drawn in a later one; the first copy of a frame
  // is always made, so a picture larger than the budget comes alone. A screen full of new
  // pictures (a card grid opening) so fills in over a few frames, top first, instead of
  // stopping one frame for all its copies.
  static constexpr size_t kWindowUploadBudget = 4u << 20;
  void SetUploadBudget(size_t bytes) { upload_budget_ = bytes; }
  size_t uploadBudget() const { return upload_budget_; }
  // Pictures the last frame left out for the budget.
  size_t deferredUploadsLastFrame() const { return deferred_uploads_; }

  // The next frame draws everything: for pixels that changed without a graphic drawing
  // differently (a texture's pixels rewritten in place).
  void Invalidate() { invalidated_ = true; }

  // Text textures kept from earlier frames.
  size_t cachedTextCount() const { return text_cache_.size(); }
  // Prepared copies kept from earlier frames.
  size_t preparedCopyCount() const { return prepared_.size(); }
  // Draws of the last frame that came from kept stretches of scaled pictures.
  size_t stretchedDrawsLastFrame() const;
  // Copies of the last frame whose opaque core was copied rather than blended.
  size_t opaqueCopiesLastFrame() const { return opaque_copies_; }
  long long frameCount() const { return frame_; }
  // Draws unchanged for this many frames go into the still layer (and the layer is made anew at
  // most that often); 20 unless set.
  void SetSettleFrames(long long frames) { settle_frames_ = frames < 1 ? 1 : frames; }
  long long settleFrames() const { return settle_frames_; }
  // Draws of the last frame, and how many of them from the bottom the still layer holds.
  size_t drawCountLastFrame() const { return last_.size(); }
  size_t stillDrawCount() const { return still_.size(); }
  // Images prepared for material effects (outlines), kept from earlier frames.
  const MaterialEffects& materialEffects() const { return effects_; }
  // Copies carried out by the last frame (a still frame carries out none).
  size_t drawnLastFrame() const { return drawn_; }
  // With a window: frames handed to the window so far. A frame that changed nothing is not
  // presented (the window keeps its picture) unless the window asked to be drawn again
  // (shown, uncovered, resized, restored) or the renderer lost its targets.
  long long presentCount() const { return presents_; }

  // DrawContext
  void DrawTexture(const Node& node, const Texture* texture, Rect local, Rect source, Color color) override;
  void DrawText(const Node& node, const TextRequest& text, Rect local, Color color) override;
  void DrawTextureWithMaterial(const Node& node, const Texture* texture, Rect local, Rect source, Color color,
                               const MaterialUse& material) override;
  // One copy of the text over its edge, composed once and kept like a label, instead of nine
  // tinted copies each frame it is drawn.
  void DrawOutlinedText(const Node& node, const TextRequest& text, Rect local, Color fill, Color edge,
                        float width) override;

 private:
  Renderer() = default;
  Status Init();
  // Pixels a prepared copy can be made from: a texture's decoded surface or a rendered label.
  struct CopySource {
    std::uint64_t id = 0;  // never reused for other pixels
    SDL_Surface* pixels = nullptr;
    PixelRect core;  // its opaque core, in its own pixels (none: w == 0)
  };
  struct PreparedKey {
    std::uint64_t source;
    int sx, sy, sw, sh;  // source rectangle, pixels
    int w, h;            // size on screen
    Tint tint;
    int filter;
    bool operator==(const PreparedKey&) const = default;
  };
  struct PreparedKeyHash {
    size_t operator()(const PreparedKey& k) const;
  };
  // Whether a copy of the local rectangle touches a pixel on screen within the clip.
  bool Reaches(Rect local) const;
  void DrawSdlTexture(const Node* node, SDL_Texture* texture, const CopySource& from, Rect source, Rect local,
                      Color color);
  // The prepared copy for `key`, made now unless its graphic is changing frame by frame; null
  // when the draw should go direct.
  SDL_Texture* Prepared(const Node* node, const CopySource& from, const PreparedKey& key, SDL_Texture* original);
  void EvictPrepared();
  // One copy of the frame, recorded while the graphics are walked and carried out afterwards;
  // the copies of the last frame are what the next one is compared with.
  struct DrawOp {
    const Node* node = nullptr;
    SDL_Texture* texture = nullptr;
    std::uint64_t source = 0;  // the pixels' id: a texture's serial, a label's, a prepared copy's
    Tint tint{255, 255, 255, 255};
    bool turned = false;
    bool has_src = false, has_clip = false;
    PixelRect src, whole, clip;
    FloatRect dst;
    double angle = 0;
    int flip = 0;
    PixelRect bounds;         // the screen pixels the copy can touch
    bool clip_exact = true;   // the copy gives the same pixels under any clip rectangle
    bool fill = false;        // one pixel stretched over `whole`
    const SDL_Surface* text = nullptr;  // a label's pixels, RGBA
    // Screen pixels the copy makes its source's own opaque pixels, whatever lies under them
    // (headless screen only): copied there rather than blended, and nothing under them is drawn.
    PixelRect core;
    bool operator==(const DrawOp&) const = default;
  };
  // The steps of DrawSdlTexture that may swap in other pixels for the same result: a prepared
  // copy (false: the copy reaches nothing), a stretch kept from earlier frames; and the screen
  // pixels a plain copy into the headless screen makes its own.
  bool UsePreparedCopy(const Node* node, SDL_Texture* texture, const CopySource& from, const SDL_Rect* srcp,
                       Vec2 centre, int pw, int ph, DrawOp& op, SDL_Rect& part);
  void UseKeptStretch(SDL_Texture* texture, const CopySource& from, const PixelRect& screen, DrawOp& op,
                      SDL_Rect& part, PixelRect& core, bool& unscaled);
  void MarkOpaqueCore(DrawOp& op, const PixelRect& core) const;
  std::optional<PixelRect> ClipRect(const std::optional<Rect>& clip) const;
  void SetClip(const PixelRect* clip);
  void Execute(const DrawOp& op, const PixelRect* within);
  // Execute within `r`; a copy with an opaque core is blended around the core, copied in it.
  void ExecuteWithin(const DrawOp& op, const PixelRect& r);
  void DrawEverything();
  // A fill straight into the headless screen's pixels, as SDL would blend it.
  void FillOnScreen(const PixelRect& r, Tint tint);
  // One pixel value (RGBA bytes) stored over `r` of the headless screen.
  void SolidOnScreen(const PixelRect& r, std::uint32_t pixel);
  // Draws ops_[begin, end) within `r` over what the screen holds there (opaque black when
  // `over_black`). On the headless screen, where only plain fills lie over an opaque fill (or
  // over black) the pixels are one colour, worked out once and stored: a backdrop under
  // translucent panels costs a store per pixel instead of a blend per panel. Elsewhere the
  // draws are carried out as usual, from the topmost one that covers the part opaquely.
  void DrawWithin(const PixelRect& r, size_t begin, size_t end, bool over_black);
  // A tinted copy of `from` drawn at `at`, its `part` (screen pixels) blended straight into the
  // headless screen as SDL would blend it.
  void TintedOnScreen(const SDL_Surface& from, const PixelRect& at, const PixelRect& part, Tint tint);
  void DrawChanges();
  // Widens `rects` until none cuts a draw of ops_[begin, end) that must be drawn whole.
  void WidenForWholeDraws(std::vector<PixelRect>& rects, size_t begin, size_t end) const;
  // Opaque black, as a cleared screen.
  void ClearRect(const PixelRect& r);
  std::vector<PixelRect> Damage();
  void KeepStillLayers();
  TTF_Font* Font(int size);
  SDL_Surface* ReadBack();
  // The last frame read back, kept until the next frame so probes of one frame read it once.
  SDL_Surface* probe_ = nullptr;
  long long probe_frame_ = -1;
  void EvictText();

  Vec2 size_{1920, 1080};
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Surface* surface_ = nullptr;  // headless screen
  SDL_Texture* target_ = nullptr;   // windowed screen
  SDL_Texture* white_ = nullptr;
  SDL_Surface* white_pixels_ = nullptr;
  std::uint64_t generation_ = 0;
  DrawPath path_ = DrawPath::Direct;
  Redraw redraw_ = Redraw::Changed;
  App* app_ = nullptr;
  App::HookId hook_ = 0;
  long long frame_ = 0;
  Affine2D to_screen_;
  std::optional<PixelRect> visit_clip_;
  std::optional<PixelRect> clip_;
  bool clip_set_ = false;
  bool software_ = false;

  std::vector<DrawOp> ops_, last_;
  std::vector<long long> since_;  // per draw of the last frame: the frame since which it is unchanged
  bool have_last_ = false;
  size_t drawn_ = 0;
  long long drawn_area_ = 0;  // pixels the frame's draws covered
  size_t upload_budget_ = 0;
  size_t uploaded_ = 0;  // bytes copied to the renderer in this frame
  size_t deferred_uploads_ = 0;
  size_t opaque_copies_ = 0;
  bool invalidated_ = false;
  bool changed_ = false;  // the frame drew something
  long long presents_ = 0;
  // Set by SDL's event watch (on whatever thread queues the event): the window needs its picture again.
  std::atomic<bool> repaint_{false};
  std::atomic<bool> targets_lost_{false};
  static int WatchWindow(void* self, SDL_Event* event);
  // The still layer: the first draws of the frame, drawn alone; `still_` are those draws.
  SDL_Texture* still_texture_ = nullptr;    // with a window
  SDL_Surface* still_surface_ = nullptr;    // headless: laid out as the screen surface
  std::vector<DrawOp> still_;
  bool still_known_ = false;  // the layer's pixels are those of still_ drawn over black
  long long still_made_ = -1000;
  long long settle_frames_ = 20;

  std::unordered_map<int, TTF_Font*> fonts_;
  struct CachedText {
    SDL_Texture* texture = nullptr;
    SDL_Surface* pixels = nullptr;  // white on clear, RGBA, for prepared copies
    std::uint64_t id = 0;
    int width = 0, height = 0;
    long long last_used = 0;
  };
  // The label of `text` (white on clear), made on first use; null when it cannot be made.
  CachedText* TextEntry(const TextRequest& text, Rect local);
  // Where a label of `w` x `h` font pixels sits in `local` by the text's alignment.
  static Rect TextPlace(const TextRequest& text, Rect local, float w, float h);
  std::unordered_map<std::string, CachedText> text_cache_;
  // Outlined labels composed from the labels above (which stay the only rendered text).
  std::unordered_map<std::string, CachedText> outlined_cache_;
  std::uint64_t next_text_id_ = 0;

  struct PreparedCopy {
    SDL_Texture* texture = nullptr;
    size_t bytes = 0;
    long long last_used = 0;
  };
  std::unordered_map<PreparedKey, PreparedCopy, PreparedKeyHash> prepared_;
  size_t prepared_bytes_ = 0;
  // What each graphic (node and source) last asked for that was not ready, and when: a copy is
  // made only for a look that held for two frames running, or for a graphic seen the first time.
  struct Site {
    PreparedKey key;
    long long frame;
  };
  struct SiteKey {
    const Node* node;
    std::uint64_t source;
    bool operator==(const SiteKey&) const = default;
  };
  struct SiteKeyHash {
    size_t operator()(const SiteKey& k) const;
  };
  std::unordered_map<SiteKey, Site, SiteKeyHash> sites_;
  MaterialEffects effects_;

  // Stretches of scaled sources at the size they are drawn, kept while they are drawn and a
  // little after.
  struct StretchKey {
    std::uint64_t source;
    int sx, sy, sw, sh;  // source rectangle, pixels
    int w, h;            // size on screen
    bool operator==(const StretchKey&) const = default;
  };
  struct StretchKeyHash {
    size_t operator()(const StretchKey& k) const;
  };
  struct Stretch {
    SDL_Texture* texture = nullptr;
    std::uint64_t id = 0;  // never reused for other pixels
    long long last_used = 0;
    size_t bytes = 0;
    PixelRect core;  // its pixels that are sure to be opaque (none: w == 0)
  };
  // The kept stretch of `part` of `texture` (whose opaque core is `core`) at w x h, made now if
  // needed; null when it cannot be.
  const Stretch* Stretched(SDL_Texture* texture, std::uint64_t source, const SDL_Rect& part, const PixelRect& core,
                           int w, int h);
  void EvictStretches();
  std::unordered_map<StretchKey, Stretch, StretchKeyHash> stretches_;
  std::uint64_t next_stretch_id_ = 0;
  size_t stretch_bytes_ = 0;
  // Textures of stretches no longer kept, for a later stretch of the same size and format: a
  // focus zoom passes through the same sizes for every card, and a new texture costs about as
  // much as the stretch itself (fresh pages to fault in and clear).
  struct SpareStretch {
    SDL_Texture* texture = nullptr;
    std::uint32_t format = 0;
    int w = 0, h = 0;
    long long since = 0;
    size_t bytes = 0;
  };
  SDL_Texture* TakeSpareStretch(std::uint32_t format, int w, int h);
  void KeepSpareStretch(SDL_Texture* texture, size_t bytes);
  std::vector<SpareStretch> spare_stretches_;
  size_t spare_bytes_ = 0;
};

}  // namespace platform
