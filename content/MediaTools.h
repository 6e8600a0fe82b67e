#pragma once
// The external tools that make the word media: rsvg-convert for pictures, espeak-ng and lame for
// recordings. Their versions are part of every cache key, so upgrading a tool rebuilds its work.

#include <filesystem>
#include <string>

namespace content {

// How a text is spoken. Children hear single words slowly and clearly; sentences a little faster
// so they do not drag.
struct Voice {
  std::string name;  // espeak-ng voice
  int speed = 0;     // words per minute
  int pitch = 50;    // 0..99
  int word_gap = 0;  // extra pause between words, in 10 ms units

  std::string Describe() const;  // every setting, for cache keys
};

class MediaTools {
 public:
  static const Voice& EnglishWord();
  static const Voice& ChineseWord();
  static const Voice& ChineseSentence();

  static constexpr int kPictureSize = 512;

  // Asks each tool for its version; returns an error text when one cannot be run.
  std::string Probe();
  const std::string& RenderVersion() const { return render_version_; }
  // espeak-ng and lame together: both shape every recording.
  const std::string& SpeechVersion() const { return speech_version_; }

  // Each returns an error text, empty on success. `temp_stem` is a unique path prefix for the
  // intermediate files, which are removed afterwards.
  static std::string RenderPicture(const std::filesystem::path& svg, const std::filesystem::path& png);
  // At the size the SVG itself declares: scene pictures are drawn for their place on screen.
  static std::string RenderSceneSprite(const std::filesystem::path& svg, const std::filesystem::path& png);
  static std::string Speak(const std::string& text, const Voice& voice,
                           const std::filesystem::path& temp_stem, const std::filesystem::path& mp3);

 private:
  std::string render_version_;
  std::string speech_version_;
};

}  // namespace content
