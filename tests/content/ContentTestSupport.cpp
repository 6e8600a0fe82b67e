/*
 * Gives the content tests the installed art folder, temporary folders, whole-file reading and
 * writing, and two readers for bytes already in memory. PngSize and Mp3Duration look only at
 * headers and answer malformed input with nullopt, so a test can assert on it. ArtDir,
 * ScratchDir's constructor and the file helpers throw std::runtime_error when their work fails.
 */
#include "ContentTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Subprocess.h"

namespace content_test {

namespace fs = std::filesystem;

// The static is set by a lambda, so after one success fetch-art does not run again in this
// process. A throw leaves the static unset, and the next call runs the script again.
const fs::path& ArtDir() {
  static const fs::path dir = [] {
    const fs::path content = fs::path(TAVI_SOURCE_DIR) / "content";
    const fs::path art = content / "node_modules" / "@twemoji" / "svg";
    // fetch-art is quick when the set is complete, and waits for an install another test runs.
    {
      const auto result = content::Subprocess::Run({(content / "fetch-art").string()});
      if (result.exit_code != 0) throw std::runtime_error("content/fetch-art failed: " + result.output);
    }
    return art;
  }();
  return dir;
}

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "tavi-content-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports a failed removal instead of throwing, which from a destructor
  // would end the test program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::optional<std::pair<int, int>> PngSize(const std::string& data) {
  static const std::string kSignature = "\x89PNG\r\n\x1a\n";
  // 24 bytes cover the signature (8), chunk length (4), type (4), width (4) and height (4), so the
  // reads at 16 and 20 stay in bounds.
  if (data.size() < 24 || data.compare(0, 8, kSignature) != 0 || data.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16) |
           (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
  };
  return std::pair<int, int>(static_cast<int>(be32(16)), static_cast<int>(be32(20)));
}

std::optional<double> Mp3Duration(const std::string& data) {
  size_t pos = 0;
  if (data.size() >= 10 && data.compare(0, 3, "ID3") == 0) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(data[i]) & 0x7f; };
    // Each size byte carries 7 bits, and the 10-byte tag header is not counted: bytes 0, 0, 2, 1
    // give 257, so frames start at 267.
    pos = 10 + ((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9));
  }
  // Layer III bit rates (kbit/s) by MPEG version and index; sample rates by version.
  static const int kRateV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kRateV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int kSampleRate[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  double seconds = 0;
  int frames = 0;
  while (pos + 4 <= data.size()) {
    const auto h0 = static_cast<unsigned char>(data[pos]);
    const auto h1 = static_cast<unsigned char>(data[pos + 1]);
    const auto h2 = static_cast<unsigned char>(data[pos + 2]);
    if (h0 != 0xFF || (h1 & 0xE0) != 0xE0) {
      // An ID3v1 tag may close the file; anything else is not MPEG audio.
      if (frames > 0 && data.size() - pos == 128 && data.compare(pos, 3, "TAG") == 0) break;
      return std::nullopt;
    }
    const int version_bits = (h1 >> 3) & 3;  // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
    const int layer_bits = (h1 >> 1) & 3;    // 1 = layer III
    const int rate_index = h2 >> 4;
    const int sample_index = (h2 >> 2) & 3;
    // This must precede the lookups: sample_index 3 would read past a kSampleRate row, and rate
    // indexes 0 and 15 have no usable bit rate.
    if (version_bits == 1 || layer_bits != 1 || rate_index == 0 || rate_index == 15 || sample_index == 3) {
      return std::nullopt;
    }
    const int v = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
    const int bitrate = (v == 0 ? kRateV1 : kRateV2)[rate_index] * 1000;
    const int sample_rate = kSampleRate[v][sample_index];
    const int samples = v == 0 ? 1152 : 576;
    const int padding = (h2 >> 1) & 1;
    // For MPEG-1 at 128 kbit/s and 44100 Hz this is 144 * 128000 / 44100 = 417 after integer
    // division, or 418 with padding.
    const size_t length = static_cast<size_t>(samples / 8 * bitrate / sample_rate + padding);
    if (length < 4) return std::nullopt;
    seconds += static_cast<double>(samples) / sample_rate;
    ++frames;
    pos += length;
  }
  return frames > 0 ? std::optional(seconds) : std::nullopt;
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace content_test
