// speech_bench: how well and how fast the card-word recogniser judges recordings.
//
//   speech_bench --words words.tsv [--garbage G] [--loop C] [--jobs N] [--noise-seed S] SET_DIR...
//
// Each SET_DIR holds list.tsv (FILE<TAB>catalog entry) and the WAV files it names. Every
// recording is padded with quiet room noise (0.5 s before, 0.8 s after) as a child's would be
// after pressing the key, fed in 20 ms pieces as the capture delivers it, and judged against its
// own word. "other-as" is the share of recordings heard as some other catalog word (for a card
// of that other word the recording would be accepted: the strictest count); "as-theme" judges
// each recording against every other card of its theme, the words a lesson puts side by side,
// and counts the share of those pairs accepted. Then 60 recordings each of silence, noise and
// coughs (seeded) must come out as nothing heard. Finally the time from the last piece of audio
// (the one after which the end of speech is seen) to the verdict, p50 and p99, and the
// recogniser's memory.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/SpeechAudio.h"
#include "platform/speech/SpeechRecognizer.h"

using platform::SpeechRecognizer;
using platform::SpeechVerdict;

namespace {

constexpr int kRate = SpeechRecognizer::kSampleRate;

struct Item {
  std::string file, phrase;  // phrase "" for a recording that must be nothing heard
  std::string label;
  std::vector<int16_t> pcm;
};

std::vector<int16_t> RoomNoise(size_t n, std::mt19937& rng, double level) {
  std::normal_distribution<double> d(0, level);
  std::vector<int16_t> out(n);
  for (auto& s : out) s = static_cast<int16_t>(std::clamp(d(rng), -32767.0, 32767.0));
  return out;
}

std::vector<int16_t> Padded(const std::vector<int16_t>& pcm, std::mt19937& rng) {
  auto out = RoomNoise(kRate / 2, rng, 30);
  out.insert(out.end(), pcm.begin(), pcm.end());
  auto tail = RoomNoise(kRate * 8 / 10, rng, 30);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// A cough: one or two bursts of noise, low-passed, with a fast attack and a slower decay.
std::vector<int16_t> Cough(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> n(0, 1);
  int bursts = 1 + static_cast<int>(u(rng) * 2);
  std::vector<int16_t> out;
  for (int b = 0; b < bursts; ++b) {
    size_t len = static_cast<size_t>(kRate * (0.15 + 0.2 * u(rng)));
    double amp = 6000 + 14000 * u(rng), cutoff = 0.2 + 0.5 * u(rng), y = 0;
    for (size_t i = 0; i < len; ++i) {
      double t = static_cast<double>(i) / len;
      double env = std::min(1.0, t * 20) * std::exp(-4 * t);
      y += cutoff * (n(rng) - y);
      out.push_back(static_cast<int16_t>(std::clamp(amp * env * y * 2, -32767.0, 32767.0)));
    }
    auto gap = RoomNoise(static_cast<size_t>(kRate * 0.1), rng, 30);
    out.insert(out.end(), gap.begin(), gap.end());
  }
  return out;
}

std::vector<Item> NonSpeech(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Item> items;
  for (int i = 0; i < 60; ++i) {
    items.push_back({"", "", "silence", RoomNoise(kRate * 2, rng, 20 + 60 * u(rng))});
    // Steady noise (a fan, the TV's own hum) and a louder bump-like burst of it.
    auto noise = RoomNoise(kRate * 2, rng, 300 + 3000 * u(rng));
    if (i % 2) {
      auto bump = RoomNoise(kRate / 3, rng, 6000 + 6000 * u(rng));
      std::copy(bump.begin(), bump.end(), noise.begin() + kRate / 2);
    }
    items.push_back({"", "", "noise", noise});
    items.push_back({"", "", "cough", Padded(Cough(rng), rng)});
  }
  return items;
}

// The catalog's entries with their theme ids.
std::vector<std::pair<std::string, std::string>> CatalogPhrases(const std::string& tsv) {
  std::ifstream in(tsv);
  std::vector<std::pair<std::string, std::string>> out;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) { header = false; continue; }
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    std::string id, en, zh, level, group;
    std::getline(ss, id, '\t');
    std::getline(ss, en, '\t');
    std::getline(ss, zh, '\t');
    std::getline(ss, level, '\t');
    std::getline(ss, group, '\t');
    if (!en.empty()) out.emplace_back(en, group);
  }
  return out;
}

double Percent(size_t a, size_t b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0; }

long MaxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

long RssKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * 4;
}

}  // namespace

int main(int argc, char** argv) {
  std::string words;
  platform::SpeechOptions options;
  int jobs = 4;
  unsigned noise_seed = 1;
  std::vector<std::string> sets;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--words") words = value();
    else if (a == "--garbage") options.garbage_weight = std::stod(value());
    else if (a == "--loop") options.phone_loop_cost = std::stod(value());
    else if (a == "--end-silence") options.end_silence_frames = std::stoi(value());
    else if (a == "--whole-pass") options.whole_pass = true;
    else if (a == "--set" && i + 2 < argc) { auto n = value(); options.decoder_settings.emplace_back(n, value()); }
    else if (a == "--jobs") jobs = std::max(1, std::stoi(value()));
    else if (a == "--noise-seed") noise_seed = static_cast<unsigned>(std::stoul(value()));
    else sets.push_back(a);
  }
  if (words.empty()) {
    std::fprintf(stderr, "usage: speech_bench --words words.tsv [--garbage G] [--loop C] [--jobs N] SET_DIR...\n");
    return 2;
  }
  auto catalog = CatalogPhrases(words);
  std::vector<std::string> phrases;
  std::map<std::string, std::string> theme_of;
  std::map<std::string, std::vector<std::string>> themes;
  for (const auto& [phrase, group] : catalog) {
    phrases.push_back(phrase);
    theme_of[phrase] = group;
    themes[group].push_back(phrase);
  }

  // Memory: the process's resident size before and after the recogniser is made.
  long before = RssKiB();
  auto probe = SpeechRecognizer::Create(phrases, options);
  if (!probe) {
    std::fprintf(stderr, "speech_bench: %s\n", probe.error().c_str());
    return 1;
  }
  long after = RssKiB();
  std::printf("catalog: %zu entries, %zu cannot be said:", phrases.size(), (*probe)->unsayable().size());
  for (const auto& [phrase, missing] : (*probe)->unsayable()) std::printf(" %s", phrase.c_str());
  std::printf("\n");

  std::vector<std::pair<std::string, std::vector<Item>>> all;
  std::mt19937 pad_rng(7);
  for (const auto& dir : sets) {
    std::ifstream list(dir + "/list.tsv");
    std::vector<Item> items;
    std::string line;
    while (std::getline(list, line)) {
      auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      Item item{line.substr(0, tab), line.substr(tab + 1), "", {}};
      if (!(*probe)->CanSay(item.phrase)) continue;
      auto pcm = platform::LoadSpeechWav(dir + "/" + item.file);
      if (!pcm) {
        std::fprintf(stderr, "speech_bench: %s\n", pcm.error().c_str());
        continue;
      }
      item.pcm = Padded(*pcm, pad_rng);
      items.push_back(std::move(item));
    }
    std::string name = dir.substr(dir.find_last_of('/') + 1);
    all.emplace_back(name, std::move(items));
  }
  all.emplace_back("silence, noise, cough", NonSpeech(noise_seed));

  // What the recogniser holds while it works: one decoder, 100 utterances, after the audio of
  // every set is loaded (so that is not counted).
  long loaded = RssKiB();
  size_t warmed = 0;
  for (const auto& item : all.front().second) {
    if (warmed++ == 100) break;
    (*probe)->Hear(item.pcm);
  }
  long used = RssKiB();

  struct Outcome { std::string heard; SpeechVerdict verdict; double end_seconds; bool speech; };
  std::printf("%-24s %6s %9s %9s %9s %9s\n", "set", "n", "accepted", "other-as", "as-theme", "nothing");
  std::vector<double> end_times;
  for (auto& [name, items] : all) {
    std::vector<Outcome> outcomes(items.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j) {
      workers.emplace_back([&, j] {
        auto rec = j == 0 ? std::move(*probe) : std::move(*SpeechRecognizer::Create(phrases, options));
        for (size_t k; (k = next++) < items.size();) {
          const Item& item = items[k];
          rec->Begin();
          constexpr size_t kPiece = kRate / 50;
          auto t0 = std::chrono::steady_clock::now();
          for (size_t at = 0; at < item.pcm.size(); at += kPiece) {
            t0 = std::chrono::steady_clock::now();
            if (rec->Feed(item.pcm.data() + at, std::min(kPiece, item.pcm.size() - at))) break;
          }
          auto heard = rec->End();
          auto t1 = std::chrono::steady_clock::now();
          outcomes[k] = {heard.phrase, SpeechRecognizer::Judge(heard, item.phrase),
                         std::chrono::duration<double>(t1 - t0).count(), heard.speech};
        }
        if (j == 0) *probe = std::move(rec);
      });
    }
    for (auto& w : workers) w.join();

    size_t accepted = 0, other = 0, nothing = 0, theme_pairs = 0, theme_accepted = 0;
    std::map<std::string, size_t> labels, labels_nothing;
    std::vector<std::string> failures;
    for (size_t k = 0; k < items.size(); ++k) {
      const auto& o = outcomes[k];
      end_times.push_back(o.end_seconds);
      if (items[k].phrase.empty()) {
        ++labels[items[k].label];
        if (o.heard.empty()) { ++nothing; ++labels_nothing[items[k].label]; }
        else failures.push_back(items[k].label + " -> " + o.heard);
        continue;
      }
      for (const auto& card : themes[theme_of[items[k].phrase]]) {
        if (card == items[k].phrase || !(*probe ? (*probe)->CanSay(card) : true)) continue;
        ++theme_pairs;
        SpeechRecognizer::Hearing h;
        h.phrase = o.heard;
        if (SpeechRecognizer::Judge(h, card) == SpeechVerdict::right) ++theme_accepted;
      }
      if (o.verdict == SpeechVerdict::right) { ++accepted; continue; }
      if (o.verdict == SpeechVerdict::not_right) ++other;
      else ++nothing;
      failures.push_back(items[k].phrase + " -> " + (o.heard.empty() ? "(nothing)" : o.heard));
    }
    if (!items.empty() && items[0].phrase.empty()) {
      std::printf("%-24s %6zu %9s %9s %9s %8.1f%%", name.c_str(), items.size(), "-", "-", "-",
                  Percent(nothing, items.size()));
      for (const auto& [label, n] : labels) std::printf("  %s %zu/%zu", label.c_str(), labels_nothing[label], n);
      std::printf("\n");
    } else {
      std::printf("%-24s %6zu %8.1f%% %8.1f%% %8.2f%% %8.1f%%\n", name.c_str(), items.size(),
                  Percent(accepted, items.size()), Percent(other, items.size()), Percent(theme_accepted, theme_pairs),
                  Percent(nothing, items.size()));
    }
    std::sort(failures.begin(), failures.end());
    std::printf("  misses:");
    for (const auto& f : failures) std::printf(" [%s]", f.c_str());
    std::printf("\n");
  }
  std::sort(end_times.begin(), end_times.end());
  auto pct = [&](double p) {
    return end_times.empty() ? 0.0 : end_times[std::min(end_times.size() - 1, static_cast<size_t>(p * end_times.size()))];
  };
  std::printf("time from the last piece of audio to the verdict: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu utterances, %d jobs)\n",
              pct(0.5) * 1000, pct(0.99) * 1000, end_times.empty() ? 0 : end_times.back() * 1000, end_times.size(), jobs);
  std::printf("recogniser memory: %.1f MiB resident once made, %.1f MiB after 100 utterances "
              "(process peak %.1f MiB with %d decoders and every set's audio)\n",
              (after - before) / 1024.0, (after - before + used - loaded) / 1024.0, MaxRssKiB() / 1024.0, jobs);
  return 0;
}
