#pragma once
// The external tools that make the word media: rsvg-convert for pictures; Festival (English) or
// espeak-ng (Chinese) and lame for recordings. Their versions, and the Festival voice's files,
// are part of every cache key, so upgrading a tool or a voice rebuilds its work.

#include <filesystem>
#include <string>
#include <vector>

namespace content {

// How a text is spoken. Children hear single words slowly and clearly; sentences a little faster
// so they do not drag.
struct Voice {
  enum class Engine { EspeakNg, Festival };

  Engine engine = Engine::EspeakNg;
  std::string name;  // espeak-ng voice, or Festival voice (selected as `(voice_NAME)`)
  int speed = 0;     // espeak-ng: words per minute; Festival: percent of the voice's own speed
  int pitch = 50;    // espeak-ng only: 0..99
  int word_gap = 0;  // espeak-ng only: extra pause between words, in 10 ms units

  std::string Describe() const;  // every setting, for cache keys
};

class MediaTools {
 public:
  static const Voice& EnglishWord();
  static const Voice& ChineseWord();
  static const Voice& ChineseSentence();

  static constexpr int kPictureSize = 512;

  // Asks each tool for its version and finds the Festival voice's model; returns an error text
  // when a tool cannot be run or the voice is not installed.
  std::string Probe();
  const std::string& RenderVersion() const { return render_version_; }
  // The engine's version (and for Festival, the digest of the voice's files) and lame's:
  // together they shape every recording of that engine.
  const std::string& SpeechVersion(Voice::Engine engine) const;

  // Each returns an error text, empty on success. `temp_stem` is a unique path prefix for the
  // intermediate files, which are removed afterwards.
  // A non-empty `backdrop` ("#rrggbb") draws the art at 80 % on a rounded tile of that colour.
  static std::string RenderPicture(const std::filesystem::path& svg, const std::string& backdrop,
                                   const std::filesystem::path& png);
  // At the size the SVG itself declares: scene pictures are drawn for their place on screen.
  static std::string RenderSceneSprite(const std::filesystem::path& svg, const std::filesystem::path& png);
  // Speaks texts[i] into wavs[i] (16-bit PCM, as the engine makes it). Festival speaks them all
  // in one run: starting it and loading the voice take most of a single word's time, and each
  // recording comes out the same as when spoken alone. espeak-ng runs once per text.
  static std::string Synthesize(const Voice& voice, const std::vector<std::string>& texts,
                                const std::vector<std::filesystem::path>& wavs,
                                const std::filesystem::path& temp_stem);
  // Trims the synthesized recording to its sound, levels it and encodes it to MP3.
  static std::string Encode(const std::filesystem::path& wav, const std::filesystem::path& mp3);

 private:
  std::string render_version_;
  std::string espeak_version_;
  std::string festival_version_;
};

}  // namespace content
