#pragma once
// Renderer: draws an App's canvases onto the 1920x1080 logical screen each frame (in the Render
// phase) — tint and alpha by colour modulation, rotation and mirroring by rotated copies, masks
// by clip rectangles, text through the built-in font with a texture cache — and reads the screen
// back for screenshots and pixel probes.
//
// Headless, the screen is a software renderer over a plain surface: no video device is needed.
// With a window, the frame is drawn into a render target of the logical size and then scaled,
// letterboxed, into the window.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/App.h"
#include "platform/DrawContext.h"
#include "platform/Result.h"

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Texture;
struct SDL_Window;
typedef struct _TTF_Font TTF_Font;

namespace platform {

class Renderer : public DrawContext {
 public:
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

  Status Screenshot(const std::string& path);
  // The colour at a logical screen pixel, origin bottom-left (y up) like the rest of the UI.
  Color ReadPixel(int x, int y);

  // Text textures kept from earlier frames.
  size_t cachedTextCount() const { return text_cache_.size(); }
  long long frameCount() const { return frame_; }

  // DrawContext
  void DrawTexture(const Node& node, const Texture* texture, Rect local, Rect source, Color color) override;
  void DrawText(const Node& node, const TextRequest& text, Rect local, Color color) override;

 private:
  Renderer() = default;
  Status Init();
  void DrawSdlTexture(SDL_Texture* texture, Rect source, Rect local, Color color);
  void ApplyClip(const std::optional<Rect>& clip);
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
  std::uint64_t generation_ = 0;
  App* app_ = nullptr;
  App::HookId hook_ = 0;
  long long frame_ = 0;
  Affine2D to_screen_;
  std::optional<Rect> clip_;
  bool clip_set_ = false;

  std::unordered_map<int, TTF_Font*> fonts_;
  struct CachedText {
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0;
    long long last_used = 0;
  };
  std::unordered_map<std::string, CachedText> text_cache_;
};

}  // namespace platform
