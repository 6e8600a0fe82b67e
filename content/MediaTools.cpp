#include "MediaTools.h"

#include <algorithm>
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

// Every file of the voice (its model and the Festival scripts that choose its lexicon,
// phrasing, durations and intonation), by relative path, as one digest.
std::string VoiceDigest(const fs::path& voice_dir) {
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(voice_dir)) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  std::string listing;
  for (const fs::path& file : files) {
    listing += fs::relative(file, voice_dir).string() + " " + Digest::Sha256Hex(FileUtil::Read(file)) + "\n";
  }
  return Digest::Sha256Hex(listing);
}

// The voice name goes into a Festival expression: only the characters voice names use.
bool IsVoiceName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// A Scheme string literal; word texts allow neither quotes nor backslashes, paths might.
std::string SchemeString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Every recording must exist afterwards: a tool may report success and still have made none.
std::string CheckMade(const std::string& tool, const std::vector<fs::path>& wavs, const SubprocessResult& run) {
  std::error_code ec;
  for (const fs::path& wav : wavs) {
    if (!fs::is_regular_file(wav, ec)) return tool + " made no recording " + wav.string() + ": " + FirstLine(run.output);
  }
  return {};
}

std::string SynthesizeFestival(const Voice& voice, const std::vector<std::string>& texts,
                               const std::vector<fs::path>& wavs, const fs::path& temp_stem) {
  char rate[16];
  std::snprintf(rate, sizeof rate, "%.2f", voice.speed / 100.0);
  // The HTS engine's "-r" stretches time without changing the pitch. Each text is a string
  // literal of the script, so it is only ever spoken.
  std::string script = "(voice_" + voice.name + ")\n(set! hts_engine_params (append hts_engine_params '((\"-r\" " +
                       rate + "))))\n";
  for (size_t i = 0; i < texts.size(); ++i) {
    script += "(utt.save.wave (utt.synth (Utterance Text " + SchemeString(texts[i]) + ")) " +
              SchemeString(wavs[i].string()) + " 'riff)\n";
  }
  const std::string script_file = temp_stem.string() + ".scm";
  try {
    FileUtil::WriteAtomic(script_file, script);
  } catch (const std::exception& e) {
    return e.what();
  }
  const std::vector<std::string> argv = {"festival", "-b", script_file};
  const auto run = Subprocess::Run(argv);
  std::error_code ignored;
  fs::remove(script_file, ignored);
  if (auto error = Subprocess::Describe(argv, run); !error.empty()) return error;
  return CheckMade("festival", wavs, run);
}

std::string SynthesizeEspeak(const Voice& voice, const std::string& text, const fs::path& wav,
                             const fs::path& temp_stem) {
  // The text goes in a file, not on the command line, so nothing in it can read as an option.
  const std::string text_file = temp_stem.string() + ".txt";
  try {
    FileUtil::WriteAtomic(text_file, text);
  } catch (const std::exception& e) {
    return e.what();
  }
  const std::vector<std::string> argv = {
      "espeak-ng", "-v", voice.name, "-s", std::to_string(voice.speed), "-p", std::to_string(voice.pitch),
      "-g", std::to_string(voice.word_gap), "-b", "1", "-f", text_file, "-w", wav.string()};
  const auto run = Subprocess::Run(argv);
  std::error_code ignored;
  fs::remove(text_file, ignored);
  if (auto error = Subprocess::Describe(argv, run); !error.empty()) return error;
  return CheckMade("espeak-ng", {wav}, run);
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
  festival_version_ = festival + " | " + english.name + " " + VoiceDigest(model.parent_path().parent_path()) +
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

std::string MediaTools::Synthesize(const Voice& voice, const std::vector<std::string>& texts,
                                   const std::vector<fs::path>& wavs, const fs::path& temp_stem) {
  if (voice.engine == Voice::Engine::Festival) {
    if (!IsVoiceName(voice.name)) return "bad Festival voice name '" + voice.name + "'";
    return SynthesizeFestival(voice, texts, wavs, temp_stem);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    if (auto error = SynthesizeEspeak(voice, texts[i], wavs[i], temp_stem); !error.empty()) return error;
  }
  return {};
}

std::string MediaTools::Encode(const fs::path& wav, const fs::path& mp3) {
  std::string error;
  try {
    std::string data = FileUtil::Read(wav);
    error = WavTrim::TrimSilence(data);
    if (error.empty()) error = WavTrim::Level(data);
    if (error.empty()) FileUtil::WriteAtomic(wav, data);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) return "recording " + wav.string() + ": " + error;
  // Constant bit rate, mono, no replay-gain scan and no ID3 tag: the output depends on the
  // samples alone. lame's Info header carries its version and the frame count, no dates.
  const std::vector<std::string> encode = {"lame", "--quiet", "--noreplaygain", "-m", "m",
                                           "-b", "64", wav.string(), mp3.string()};
  return Subprocess::Describe(encode, Subprocess::Run(encode));
}

}  // namespace content
