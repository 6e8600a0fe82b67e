// tavi-content: builds the word content packages, the spoken clips and the asset catalog.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ContentBuilder.h"

namespace {

namespace fs = std::filesystem;

// The seven `%s` are filled by position: three remote prefixes, then the content directory four
// times. A line added, removed or moved in the text needs the same change in the arguments. The
// defaults shown here are written out again in main(), so the two must be kept in step.
void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: tavi-content build --out DIR [options]\n"
               "\n"
               "Builds DIR/%scontents.ab (catalog and study order), one\n"
               "DIR/%sNNN.ab per theme, DIR/resources/audio/*.mp3 and\n"
               "DIR/%s (the home scene and its pictures) and\n"
               "DIR/catalog.json (path, size and MD5 of every package).\n"
               "\n"
               "options:\n"
               "  --words FILE   word list (default %s/words.tsv)\n"
               "  --clips FILE   spoken clips (default %s/clips.tsv)\n"
               "  --art DIR      Twemoji SVG files (default %s/node_modules/@twemoji/svg;\n"
               "                 content/fetch-art installs them)\n"
               "  --home DIR     home scene sources (default %s/home)\n"
               "  --cache DIR    reused pictures and recordings\n"
               "                 (default $XDG_CACHE_HOME/tavi-content or ~/.cache/tavi-content)\n"
               "  --dictionary FILE  the recogniser's pronouncing dictionary, to report words\n"
               "                 that cannot be said (default pocketsphinx-en-us's cmudict)\n"
               "  --jobs N       tools run at once (default 4)\n"
               "  --no-progress  no progress bar even on a terminal\n",
               content::ContentBuilder::kWordsRemote, content::ContentBuilder::kWordsRemote,
               content::ContentBuilder::kHomeRemote, TAVI_CONTENT_DIR, TAVI_CONTENT_DIR, TAVI_CONTENT_DIR,
               TAVI_CONTENT_DIR);
}

// Tries XDG_CACHE_HOME, then HOME, then the system's temporary folder.
fs::path DefaultCache() {
  // Only an absolute path counts. An empty or relative value, such as "cache", falls through to
  // HOME, so the cache does not depend on the working directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    return fs::path(xdg) / "tavi-content";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home) / ".cache" / "tavi-content";
  }
  return fs::temp_directory_path() / "tavi-content-cache";
}

}  // namespace

// Exits with 0 on success or requested help, 1 when the build fails and 2 for a command line it
// cannot use.
int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h") {
    // Help that was asked for is normal output; a call without arguments is an error, so the same
    // text goes to stderr.
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::string_view(argv[1]) != "build") {
    std::fprintf(stderr, "tavi-content: unknown command '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
  }

  // Defaults go in before the options are read, so an option simply overwrites its default. `out`
  // gets none, which is how its absence is noticed after the loop.
  content::BuildOptions options;
  options.words = fs::path(TAVI_CONTENT_DIR) / "words.tsv";
  options.clips = fs::path(TAVI_CONTENT_DIR) / "clips.tsv";
  options.art = fs::path(TAVI_CONTENT_DIR) / "node_modules" / "@twemoji" / "svg";
  options.home = fs::path(TAVI_CONTENT_DIR) / "home";
  options.cache = DefaultCache();
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Captures `i` by reference, so taking a value also moves the loop past it: with "--jobs 8
    // --out d", `i` goes from 2 to 3 here and the loop continues at 4. `arg` still holds the
    // option's name afterwards.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tavi-content: %s needs a value\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--out") {
      options.out = value();
    } else if (arg == "--words") {
      options.words = value();
    } else if (arg == "--clips") {
      options.clips = value();
    } else if (arg == "--art") {
      options.art = value();
    } else if (arg == "--home") {
      options.home = value();
    } else if (arg == "--cache") {
      options.cache = value();
    } else if (arg == "--dictionary") {
      options.dictionary = value();
    } else if (arg == "--jobs") {
      const char* text = value();
      char* end = nullptr;
      const long jobs = std::strtol(text, &end, 10);
      // `*end` rejects trailing text such as "4x". An empty value parses as 0 and an overflowing
      // one as the largest or smallest long, so the range test catches both, and it makes the cast
      // to int lossless.
      if (*end != '\0' || jobs < 1 || jobs > 64) {
        std::fprintf(stderr, "tavi-content: --jobs wants 1..64, not '%s'\n", text);
        return 2;
      }
      options.jobs = static_cast<int>(jobs);
    } else if (arg == "--no-progress") {
      options.progress = content::ProgressBar::Display::Off;
    } else {
      std::fprintf(stderr, "tavi-content: unknown option '%s'\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }
  if (options.out.empty()) {
    std::fprintf(stderr, "tavi-content: --out DIR is required\n");
    return 2;
  }

  // A steady clock, so setting the system time during a build cannot distort the duration.
  const auto start = std::chrono::steady_clock::now();
  content::BuildReport report;
  std::vector<std::string> errors;
  try {
    errors = content::ContentBuilder(options).Build(report);
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }
  if (!errors.empty()) {
    for (const auto& e : errors) std::fprintf(stderr, "tavi-content: %s\n", e.c_str());
    std::fprintf(stderr, "tavi-content: build failed (%zu error%s)\n", errors.size(),
                 errors.size() == 1 ? "" : "s");
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("tavi-content: %zu words (%zu rebuilt), %zu clips (%zu rebuilt), %zu home pictures "
              "(%zu rebuilt), %zu packages (%zu written) in %.2f s\n",
              report.words, report.words_rebuilt, report.clips, report.clips_rebuilt, report.sprites,
              report.sprites_rebuilt, report.packages, report.packages_written, seconds);
  std::printf("tavi-content: wrote %s\n", (options.out / "catalog.json").c_str());
  // Neither case changes the exit code: the packages are already written. With a dictionary error
  // the unsayable list is not printed.
  if (!report.dictionary_error.empty()) {
    std::printf("tavi-content: words not checked for speaking: %s\n", report.dictionary_error.c_str());
  } else if (!report.unsayable.empty()) {
    std::printf("tavi-content: %zu word%s not in the pronouncing dictionary, so speaking is off for %s:",
                report.unsayable.size(), report.unsayable.size() == 1 ? "" : "s",
                report.unsayable.size() == 1 ? "it" : "them");
    for (const auto& [word, missing] : report.unsayable) {
      std::string parts;
      // The separator goes before every part but the first: "a", then "a, b".
      for (const auto& m : missing) parts += (parts.empty() ? "" : ", ") + m;
      // The parts are left out when they would only repeat the word: "apple" lacking "apple"
      // prints as "apple", while "ice cream" lacking "cream" prints as "ice cream (cream)". The
      // temporary string behind c_str() lives until printf returns.
      std::printf(" %s%s", word.c_str(), missing.size() == 1 && missing[0] == word ? "" : (" (" + parts + ")").c_str());
    }
    std::printf("\n");
  }
  return 0;
}
