// Blends a fixed picture with per-pixel alpha onto grey with SDL's software blitter and writes
// the result's bytes to the file named by its argument. scripts/compare-arches builds it for both
// CPUs: SDL blends on x86-64 with a SIMD routine and on arm64 with its portable one, whose
// rounding differs by one level in most pixels. This is where the screenshots' edges part.
#include <SDL.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  SDL_Surface* src = SDL_CreateRGBSurfaceWithFormat(0, 37, 29, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, 37, 29, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!src || !dst) return 1;
  auto* p = static_cast<std::uint32_t*>(src->pixels);
  for (int y = 0; y < src->h; ++y)
    for (int x = 0; x < src->w; ++x) {
      const std::uint32_t a = (x * 7 + y * 3) & 255, r = (x * 13) & 255, g = (y * 17) & 255, b = ((x ^ y) * 11) & 255;
      p[y * (src->pitch / 4) + x] = a << 24 | r << 16 | g << 8 | b;
    }
  SDL_FillRect(dst, nullptr, 0xff808080);
  SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_BLEND);
  SDL_BlitSurface(src, nullptr, dst, nullptr);
  FILE* out = std::fopen(argv[1], "wb");
  if (!out) return 1;
  const bool ok = std::fwrite(dst->pixels, 1, static_cast<size_t>(dst->pitch) * dst->h, out) ==
                  static_cast<size_t>(dst->pitch) * dst->h;
  return std::fclose(out) == 0 && ok ? 0 : 1;
}
