#include "MediaTools.h"

#include <system_error>
#include <vector>

#include "FileUtil.h"
#include "Subprocess.h"
#include "WavTrim.h"

namespace content {
namespace {

std::string FirstLine(const std::string& text) {
  const auto end = text.find('\n');
  return text.substr(0, end);
}

std::string VersionOf(const std::vector<std::string>& argv, std::string& version) {
  const auto result = Subprocess::Run(argv);
  if (const auto error = Subprocess::Describe(argv, result); !error.empty()) return error;
  version = FirstLine(result.output);
  return {};
}

}  // namespace

std::string Voice::Describe() const {
  return name + " s" + std::to_string(speed) + " p" + std::to_string(pitch) + " g" +
         std::to_string(word_gap);
}

const Voice& MediaTools::EnglishWord() {
  static const Voice voice{"en-us", 110, 50, 4};
  return voice;
}

const Voice& MediaTools::ChineseWord() {
  static const Voice voice{"cmn", 120, 50, 2};
  return voice;
}

const Voice& MediaTools::ChineseSentence() {
  static const Voice voice{"cmn", 145, 55, 0};
  return voice;
}

std::string MediaTools::Probe() {
  if (auto e = VersionOf({"rsvg-convert", "--version"}, render_version_); !e.empty()) return e;
  std::string espeak;
  std::string lame;
  if (auto e = VersionOf({"espeak-ng", "--version"}, espeak); !e.empty()) return e;
  if (auto e = VersionOf({"lame", "--version"}, lame); !e.empty()) return e;
  speech_version_ = espeak + " | " + lame;
  return {};
}

std::string MediaTools::RenderPicture(const std::filesystem::path& svg,
                                      const std::filesystem::path& png) {
  const std::string size = std::to_string(kPictureSize);
  const std::vector<std::string> argv = {"rsvg-convert", "-w", size, "-h", size, "-f", "png",
                                         "-o", png.string(), svg.string()};
  return Subprocess::Describe(argv, Subprocess::Run(argv));
}

std::string MediaTools::RenderSceneSprite(const std::filesystem::path& svg,
                                          const std::filesystem::path& png) {
  const std::vector<std::string> argv = {"rsvg-convert", "-f", "png", "-o", png.string(), svg.string()};
  return Subprocess::Describe(argv, Subprocess::Run(argv));
}

std::string MediaTools::Speak(const std::string& text, const Voice& voice,
                              const std::filesystem::path& temp_stem,
                              const std::filesystem::path& mp3) {
  const auto text_file = temp_stem.string() + ".txt";
  const auto wav_file = temp_stem.string() + ".wav";
  // The text goes in a file, not on the command line, so nothing in it can read as an option.
  std::string error;
  try {
    FileUtil::WriteAtomic(text_file, text);
  } catch (const std::exception& e) {
    return e.what();
  }
  const std::vector<std::string> speak = {
      "espeak-ng", "-v", voice.name, "-s", std::to_string(voice.speed), "-p",
      std::to_string(voice.pitch), "-g", std::to_string(voice.word_gap), "-b", "1",
      "-f", text_file, "-w", wav_file};
  error = Subprocess::Describe(speak, Subprocess::Run(speak));
  if (error.empty()) {
    try {
      std::string wav = FileUtil::Read(wav_file);
      error = WavTrim::TrimTrailingSilence(wav);
      if (error.empty()) FileUtil::WriteAtomic(wav_file, wav);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) error = "espeak-ng output " + wav_file + ": " + error;
  }
  if (error.empty()) {
    // Constant bit rate, mono, no replay-gain scan and no ID3 tag: the output depends on the
    // samples alone. lame's Info header carries its version and the frame count, no dates.
    const std::vector<std::string> encode = {"lame", "--quiet", "--noreplaygain", "-m", "m",
                                             "-b", "64", wav_file, mp3.string()};
    error = Subprocess::Describe(encode, Subprocess::Run(encode));
  }
  std::error_code ignored;
  std::filesystem::remove(text_file, ignored);
  std::filesystem::remove(wav_file, ignored);
  return error;
}

}  // namespace content
