#include "MediaTools.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "Digest.h"
#include "FileUtil.h"
#include "Subprocess.h"
#include "WavTrim.h"

namespace content {
namespace {

namespace fs = std::filesystem;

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

// Where Debian's and a source install's Festival keep voices: voices/LANG/NAME/hts/NAME.htsvoice.
fs::path FindHtsVoice(const std::string& name) {
  for (const char* root : {"/usr/share/festival/voices", "/usr/local/share/festival/voices",
                           "/usr/lib/festival/voices"}) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path model = it->path() / name / "hts" / (name + ".htsvoice");
      if (fs::is_regular_file(model, ec)) return model;
    }
  }
  return {};
}

// The voice name goes into a Festival expression: only the characters voice names use.
bool IsVoiceName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::vector<std::string> SpeakCommand(const Voice& voice, const std::string& text_file,
                                      const std::string& wav_file) {
  if (voice.engine == Voice::Engine::Festival) {
    char rate[16];
    std::snprintf(rate, sizeof rate, "%.2f", voice.speed / 100.0);
    // The HTS engine's "-r" stretches time without changing the pitch. text2wave reads the
    // file in plain text mode: nothing in a word can act as a command.
    return {"text2wave", "-eval", "(voice_" + voice.name + ")", "-eval",
            std::string("(set! hts_engine_params (append hts_engine_params '((\"-r\" ") + rate + "))))",
            text_file, "-o", wav_file};
  }
  return {"espeak-ng", "-v", voice.name, "-s", std::to_string(voice.speed), "-p",
          std::to_string(voice.pitch), "-g", std::to_string(voice.word_gap), "-b", "1",
          "-f", text_file, "-w", wav_file};
}

}  // namespace

std::string Voice::Describe() const {
  if (engine == Engine::Festival) return "festival " + name + " r" + std::to_string(speed);
  return name + " s" + std::to_string(speed) + " p" + std::to_string(pitch) + " g" +
         std::to_string(word_gap);
}

const Voice& MediaTools::EnglishWord() {
  // Festival's HTS voice is far easier to understand than espeak-ng's English; at 85 % of its
  // own speed a word is slow enough to repeat but still sounds like one word.
  static const Voice voice{Voice::Engine::Festival, "cmu_us_slt_arctic_hts", 85};
  return voice;
}

const Voice& MediaTools::ChineseWord() {
  static const Voice voice{Voice::Engine::EspeakNg, "cmn", 120, 50, 2};
  return voice;
}

const Voice& MediaTools::ChineseSentence() {
  static const Voice voice{Voice::Engine::EspeakNg, "cmn", 145, 55, 0};
  return voice;
}

std::string MediaTools::Probe() {
  if (auto e = VersionOf({"rsvg-convert", "--version"}, render_version_); !e.empty()) return e;
  std::string espeak;
  std::string festival;
  std::string lame;
  if (auto e = VersionOf({"espeak-ng", "--version"}, espeak); !e.empty()) return e;
  if (auto e = VersionOf({"festival", "--version"}, festival); !e.empty()) return e;
  if (auto e = VersionOf({"lame", "--version"}, lame); !e.empty()) return e;
  const Voice& english = EnglishWord();
  if (!IsVoiceName(english.name)) return "bad Festival voice name '" + english.name + "'";
  const fs::path model = FindHtsVoice(english.name);
  if (model.empty()) return "Festival voice " + english.name + " is not installed (scripts/setup installs it)";
  espeak_version_ = espeak + " | " + lame;
  festival_version_ = festival + " | " + english.name + " " + Digest::Sha256Hex(FileUtil::Read(model)) +
                      " | " + lame;
  return {};
}

const std::string& MediaTools::SpeechVersion(Voice::Engine engine) const {
  return engine == Voice::Engine::Festival ? festival_version_ : espeak_version_;
}

std::string MediaTools::RenderPicture(const fs::path& svg, const std::string& backdrop, const fs::path& png) {
  fs::path source = svg;
  const fs::path tiled = png.string() + ".svg";
  if (!backdrop.empty()) {
    // The art goes in whole as a nested drawing, so its own coordinates stay as they are.
    try {
      std::string art = FileUtil::Read(svg);
      if (art.starts_with("<?xml")) art.erase(0, art.find("?>") + 2);
      FileUtil::WriteAtomic(tiled, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">"
                                   "<rect width=\"100\" height=\"100\" rx=\"18\" fill=\"" + backdrop + "\"/>"
                                   "<g transform=\"translate(10 10) scale(0.8)\">" + art + "</g></svg>\n");
    } catch (const std::exception& e) {
      return e.what();
    }
    source = tiled;
  }
  const std::string size = std::to_string(kPictureSize);
  const std::vector<std::string> argv = {"rsvg-convert", "-w", size, "-h", size, "-f", "png",
                                         "-o", png.string(), source.string()};
  std::string error = Subprocess::Describe(argv, Subprocess::Run(argv));
  std::error_code ignored;
  if (!backdrop.empty()) fs::remove(tiled, ignored);
  return error;
}

std::string MediaTools::RenderSceneSprite(const fs::path& svg, const fs::path& png) {
  const std::vector<std::string> argv = {"rsvg-convert", "-f", "png", "-o", png.string(), svg.string()};
  return Subprocess::Describe(argv, Subprocess::Run(argv));
}

std::string MediaTools::Speak(const std::string& text, const Voice& voice, const fs::path& temp_stem,
                              const fs::path& mp3) {
  const auto text_file = temp_stem.string() + ".txt";
  const auto wav_file = temp_stem.string() + ".wav";
  // The text goes in a file, not on the command line, so nothing in it can read as an option.
  std::string error;
  try {
    FileUtil::WriteAtomic(text_file, text + "\n");
  } catch (const std::exception& e) {
    return e.what();
  }
  const std::vector<std::string> speak = SpeakCommand(voice, text_file, wav_file);
  const auto spoken = Subprocess::Run(speak);
  error = Subprocess::Describe(speak, spoken);
  std::error_code ec;
  // text2wave reports a Scheme error, such as a missing voice, with exit status 0.
  if (error.empty() && !fs::is_regular_file(wav_file, ec)) {
    error = speak[0] + " made no recording: " + FirstLine(spoken.output);
  }
  if (error.empty()) {
    try {
      std::string wav = FileUtil::Read(wav_file);
      error = WavTrim::TrimSilence(wav);
      if (error.empty()) error = WavTrim::Level(wav);
      if (error.empty()) FileUtil::WriteAtomic(wav_file, wav);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) error = speak[0] + " output " + wav_file + ": " + error;
  }
  if (error.empty()) {
    // Constant bit rate, mono, no replay-gain scan and no ID3 tag: the output depends on the
    // samples alone. lame's Info header carries its version and the frame count, no dates.
    const std::vector<std::string> encode = {"lame", "--quiet", "--noreplaygain", "-m", "m",
                                             "-b", "64", wav_file, mp3.string()};
    error = Subprocess::Describe(encode, Subprocess::Run(encode));
  }
  std::error_code ignored;
  fs::remove(text_file, ignored);
  fs::remove(wav_file, ignored);
  return error;
}

}  // namespace content
