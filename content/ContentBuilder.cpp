#include "ContentBuilder.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "ArtifactCache.h"
#include "ClipList.h"
#include "Digest.h"
#include "FileUtil.h"
#include "JsonText.h"
#include "MediaTools.h"
#include "PackageStamp.h"
#include "PackageWriter.h"
#include "WorkPool.h"
#include "WordList.h"
#include "platform/speech/SpeechDictionary.h"

namespace content {
namespace {

namespace fs = std::filesystem;

// Bump when the way an artifact is made changes in a way the tool versions do not show.
constexpr const char* kPictureRecipe = "tavi-content picture 1";
constexpr const char* kSceneSpriteRecipe = "tavi-content scene sprite 1";
// 2: trailing silence trimmed; 3: leading silence trimmed too, levelled
constexpr const char* kSpeechRecipe = "tavi-content speech 3";

// A package entry before its bytes are read: generated text, or a finished cache entry that is
// read only when the package has to be written.
struct PlannedEntry {
  std::string name;
  std::string text;
  fs::path file;
  PackageEntry::Compression compression = PackageEntry::Compression::Store;
};

// Everything a package's bytes depend on. A cache entry's file name is the digest of what made
// it, so the name stands for its bytes and the files need not be read.
std::string PlanKey(const std::vector<PlannedEntry>& plan) {
  std::string parts = PackageWriter::Format() + "\n";
  for (const PlannedEntry& e : plan) {
    parts += e.name + '\t' + (e.compression == PackageEntry::Compression::Deflate ? "deflate" : "store") + '\t' +
             (e.file.empty() ? "text " + Digest::Sha256Hex(e.text) : "file " + e.file.filename().string()) + '\n';
  }
  return Digest::Sha256Hex(parts);
}

// A picture or a recording the build needs, by its cache entry.
struct Artifact {
  fs::path entry;  // where the cache keeps it
  std::function<std::string(const fs::path& temp_file)> make;  // pictures
  std::string extension;
  // Recordings, which are made in batches of one voice.
  std::string text{};
  const Voice* voice = nullptr;
};

// Makes one file into a temporary path and moves it into the cache.
std::string Store(ArtifactCache& cache, const Artifact& artifact,
                  const std::function<std::string(const fs::path& temp)>& make) {
  const fs::path temp = cache.TempStem().string() + artifact.extension;
  std::string error = make(temp);
  if (error.empty() && !cache.Has(temp)) error = "no output from the tool for " + temp.string();
  if (error.empty()) {
    cache.Commit(temp, artifact.entry);
  } else {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return error;
}

// Speaks a batch of recordings of one voice, then finishes and stores each.
std::string MakeRecordings(ArtifactCache& cache, const std::vector<const Artifact*>& batch) {
  const fs::path stem = cache.TempStem();
  std::vector<std::string> texts;
  std::vector<fs::path> wavs;
  for (const Artifact* a : batch) {
    texts.push_back(a->text);
    wavs.push_back(stem.string() + "-" + std::to_string(wavs.size()) + ".wav");
  }
  std::string error = MediaTools::Synthesize(*batch.front()->voice, texts, wavs, stem);
  for (size_t i = 0; i < batch.size(); ++i) {
    if (error.empty()) {
      error = Store(cache, *batch[i], [&](const fs::path& mp3) { return MediaTools::Encode(wavs[i], mp3); });
    }
    std::error_code ignored;
    fs::remove(wavs[i], ignored);
  }
  return error;
}

// Festival's start-up costs more than a word; batches share it, yet stay small enough that the
// work still spreads over every job and the progress bar moves.
constexpr size_t kMaxFestivalBatch = 40;

std::string ContentsJson(const WordList& list) {
  std::ostringstream out;
  out << "{\n";
  for (size_t i = 0; i < list.words.size(); ++i) {
    const Word& w = list.words[i];
    // Members in the order of the record the application reads them into.
    out << "  " << JsonText::Quote(std::to_string(w.id)) << ": {\"zh\": " << JsonText::Quote(w.zh)
        << ", \"en\": " << JsonText::Quote(w.en) << ", \"level\": " << w.level
        << ", \"group_id\": " << w.group_id << ", \"group_name\": " << JsonText::Quote(w.group_name)
        << ", \"path\": " << JsonText::Quote(w.Path()) << "}"
        << (i + 1 < list.words.size() ? ",\n" : "\n");
  }
  out << "}\n";
  return out.str();
}

std::string StudyOrderJson(const std::vector<int>& order) {
  std::ostringstream out;
  out << "[";
  for (size_t i = 0; i < order.size(); ++i) out << (i ? "," : "") << order[i];
  out << "]\n";
  return out.str();
}

// Removes files a previous build left that this one did not write (a theme or clip taken out),
// so the output tree matches the catalog.
void RemoveStale(const fs::path& dir, const std::string& extension, const std::set<fs::path>& keep) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  for (const auto& item : fs::directory_iterator(dir)) {
    if (item.is_regular_file() && item.path().extension() == extension && !keep.count(item.path())) {
      fs::remove(item.path(), ec);
    }
  }
}

// The home scene's pictures, home/sprites/NAME.svg, in name order; the scene names their
// renderings "sprites/NAME".
std::string HomeSprites(const fs::path& home, std::vector<fs::path>& svgs) {
  const fs::path scene = home / ContentBuilder::kHomeSceneEntry;
  std::error_code ec;
  if (!fs::is_regular_file(scene, ec)) return scene.string() + ": missing";
  if (fs::is_directory(home / "sprites", ec)) {
    for (const auto& item : fs::directory_iterator(home / "sprites")) {
      if (item.is_regular_file() && item.path().extension() == ".svg") svgs.push_back(item.path());
    }
  }
  std::sort(svgs.begin(), svgs.end());
  return {};
}

// The home scene file, its pictures as sprites/NAME.png, and the spoken clips as audio/NAME.mp3,
// so the scene's voices travel with it.
std::vector<PlannedEntry> HomePlan(const fs::path& home, const std::vector<fs::path>& svgs,
                                   const std::vector<fs::path>& sprite_files, const ClipList& clips,
                                   const std::vector<fs::path>& clip_files) {
  std::vector<PlannedEntry> plan;
  plan.push_back({ContentBuilder::kHomeSceneEntry, FileUtil::Read(home / ContentBuilder::kHomeSceneEntry), {},
                  PackageEntry::Compression::Deflate});
  for (size_t i = 0; i < svgs.size(); ++i) {
    plan.push_back({"sprites/" + svgs[i].stem().string() + ".png", {}, sprite_files[i]});
  }
  for (size_t i = 0; i < clips.clips.size(); ++i) {
    plan.push_back({"audio/" + clips.clips[i].name + ".mp3", {}, clip_files[i]});
  }
  return plan;
}

// A package as the catalog lists it.
struct Published {
  std::string remote;
  uint64_t size;
  std::string md5;
};

// The words the recogniser's pronouncing dictionary lacks: speaking is off for them.
void CheckSayable(const BuildOptions& options, const WordList& words, BuildReport& report) {
  std::vector<std::string> phrases;
  for (const Word& w : words.words) phrases.push_back(w.en);
  auto dict = platform::SpeechDictionary::Load(options.dictionary.string(), phrases);
  if (!dict) {
    report.dictionary_error = dict.error();
    return;
  }
  for (const Word& w : words.words)
    if (auto missing = dict->Missing(w.en); !missing.empty()) report.unsayable.emplace_back(w.en, missing);
}

std::string CatalogJson(const std::vector<Published>& packages) {
  std::ostringstream catalog;
  catalog << "{\"assets\":[\n";
  for (size_t i = 0; i < packages.size(); ++i) {
    catalog << "  {\"path\":" << JsonText::Quote(packages[i].remote) << ",\"size\":" << packages[i].size
            << ",\"md5\":" << JsonText::Quote(packages[i].md5) << "}"
            << (i + 1 < packages.size() ? ",\n" : "\n");
  }
  catalog << "]}\n";
  return catalog.str();
}

// The pictures and recordings one build needs, each by its cache entry, so identical inputs are
// made once; then the jobs that make those the cache lacks.
class ArtifactPlan {
 public:
  ArtifactPlan(ArtifactCache& cache, const MediaTools& tools) : cache_(cache), tools_(tools) {}

  // Pictures are keyed by the SVG's bytes, not its name: a changed drawing is rendered anew.
  // `settings`: the size and anything else the rendering is asked for.
  fs::path Rendering(const fs::path& svg, const char* recipe, const std::string& settings, const std::string& kind,
                     std::function<std::string(const fs::path& png)> render) {
    const std::string key =
        Digest::Sha256Hex(std::string(recipe) + "\n" + tools_.RenderVersion() + "\n" + settings + "\n" +
                          Digest::Sha256Hex(FileUtil::Read(svg)));
    const fs::path entry = cache_.PathFor(kind, key, ".png");
    artifacts_.try_emplace(entry, Artifact{entry, std::move(render), ".png"});
    return entry;
  }

  fs::path Picture(const Word& w, const fs::path& art) {
    const fs::path svg = art / (w.twemoji + ".svg");
    std::string settings = std::to_string(MediaTools::kPictureSize);
    if (!w.backdrop.empty()) settings += "\nbackdrop " + w.backdrop;
    return Rendering(svg, kPictureRecipe, settings, "pic", [svg, backdrop = w.backdrop](const fs::path& png) {
      return MediaTools::RenderPicture(svg, backdrop, png);
    });
  }

  fs::path Speech(const std::string& text, const Voice& voice) {
    const std::string key = Digest::Sha256Hex(std::string(kSpeechRecipe) + "\n" +
                                              tools_.SpeechVersion(voice.engine) + "\n" + voice.Describe() +
                                              "\n" + text);
    const fs::path entry = cache_.PathFor("speech", key, ".mp3");
    artifacts_.try_emplace(entry, Artifact{entry, {}, ".mp3", text, &voice});
    return entry;
  }

  // What is missing now is what this build makes: one job per picture, recordings in batches of
  // one voice. The jobs refer to this plan's artifacts and the cache.
  std::vector<WorkPool::Job> JobsForMissing(int jobs_wanted, std::set<fs::path>& missing) {
    std::vector<WorkPool::Job> jobs;
    std::map<std::string, std::vector<const Artifact*>> recordings;  // by voice
    for (auto& [entry, artifact] : artifacts_) {
      if (cache_.Has(entry)) continue;
      missing.insert(entry);
      if (artifact.voice != nullptr) {
        recordings[artifact.voice->Describe()].push_back(&artifact);
        continue;
      }
      jobs.push_back([&cache = cache_, a = &artifact] { return Store(cache, *a, a->make); });
    }
    for (const auto& [voice, list] : recordings) {
      const bool festival = list.front()->voice->engine == Voice::Engine::Festival;
      const size_t wanted = static_cast<size_t>(jobs_wanted);
      const size_t per_job =
          festival ? std::clamp((list.size() + wanted - 1) / wanted, size_t{1}, kMaxFestivalBatch) : 1;
      for (size_t i = 0; i < list.size(); i += per_job) {
        std::vector<const Artifact*> batch(list.begin() + static_cast<long>(i),
                                           list.begin() + static_cast<long>(std::min(list.size(), i + per_job)));
        jobs.push_back([&cache = cache_, batch] { return MakeRecordings(cache, batch); });
      }
    }
    return jobs;
  }

 private:
  ArtifactCache& cache_;
  const MediaTools& tools_;
  std::map<fs::path, Artifact> artifacts_;
};

// The cache entries each word, clip and home picture is made from, in source order.
struct Inputs {
  struct WordFiles {
    fs::path pic, en, zh;
  };
  std::vector<WordFiles> word_files;
  std::vector<fs::path> clip_files;
  std::vector<fs::path> home_svgs;
  std::vector<fs::path> sprite_files;
};

std::string PlanInputs(const BuildOptions& options, ArtifactPlan& artifacts, const WordList& words,
                       const ClipList& clips, Inputs& in) {
  for (const Word& w : words.words) {
    in.word_files.push_back({artifacts.Picture(w, options.art), artifacts.Speech(w.en, MediaTools::EnglishWord()),
                             artifacts.Speech(w.zh, MediaTools::ChineseWord())});
  }
  for (const Clip& c : clips.clips) in.clip_files.push_back(artifacts.Speech(c.zh, MediaTools::ChineseSentence()));
  if (options.home.empty()) return {};
  if (auto error = HomeSprites(options.home, in.home_svgs); !error.empty()) return error;
  for (const fs::path& svg : in.home_svgs) {
    in.sprite_files.push_back(
        artifacts.Rendering(svg, kSceneSpriteRecipe, "as drawn", "sprite",
                            [svg](const fs::path& png) { return MediaTools::RenderSceneSprite(svg, png); }));
  }
  return {};
}

void CountRebuilt(const WordList& words, const ClipList& clips, const Inputs& in, const std::set<fs::path>& missing,
                  BuildReport& report) {
  report.words = words.words.size();
  report.clips = clips.clips.size();
  for (const auto& f : in.word_files) {
    if (missing.count(f.pic) || missing.count(f.en) || missing.count(f.zh)) ++report.words_rebuilt;
  }
  for (const auto& f : in.clip_files) {
    if (missing.count(f)) ++report.clips_rebuilt;
  }
  report.sprites = in.sprite_files.size();
  for (const auto& f : in.sprite_files) {
    if (missing.count(f)) ++report.sprites_rebuilt;
  }
}

// Packages, catalog package first, then themes in ascending order.
std::vector<Published> PublishPackages(const BuildOptions& options, ArtifactCache& cache, const WordList& words,
                                       const ClipList& clips, const Inputs& in, BuildReport& report) {
  constexpr const char* kWordsRemote = ContentBuilder::kWordsRemote;
  std::vector<Published> packages;
  std::set<fs::path> word_packages;
  auto publish = [&](const std::string& remote, std::vector<PlannedEntry> plan) {
    const fs::path file = options.out / remote;
    PackageStamp stamp(cache.root() / "stamps", file);
    const std::string key = PlanKey(plan);
    if (!stamp.Current(key)) {
      std::vector<PackageEntry> entries;
      for (PlannedEntry& e : plan) {
        entries.push_back({e.name, e.file.empty() ? std::move(e.text) : FileUtil::Read(e.file), e.compression});
      }
      PackageWriter::Write(file, std::move(entries));
      stamp.Record(key);
      ++report.packages_written;
    }
    packages.push_back({remote, stamp.size(), stamp.md5()});
    if (remote.starts_with(kWordsRemote)) word_packages.insert(file);
  };
  publish(std::string(kWordsRemote) + "contents.ab",
          {{"contents.json", ContentsJson(words), {}, PackageEntry::Compression::Deflate},
           {"list1.json", StudyOrderJson(words.StudyOrder()), {}, PackageEntry::Compression::Deflate}});
  std::map<std::string, std::vector<PlannedEntry>> groups;
  for (size_t i = 0; i < words.words.size(); ++i) {
    const Word& w = words.words[i];
    auto& plan = groups[w.GroupFolder()];
    plan.push_back({w.folder + "/pic.png", {}, in.word_files[i].pic});
    plan.push_back({w.folder + "/aud_en.mp3", {}, in.word_files[i].en});
    plan.push_back({w.folder + "/aud_zh.mp3", {}, in.word_files[i].zh});
  }
  for (auto& [folder, plan] : groups) publish(std::string(kWordsRemote) + folder + ".ab", std::move(plan));
  RemoveStale(options.out / kWordsRemote, ".ab", word_packages);

  if (!options.home.empty()) {
    publish(ContentBuilder::kHomeRemote, HomePlan(options.home, in.home_svgs, in.sprite_files, clips, in.clip_files));
  }
  report.packages = packages.size();
  return packages;
}

// The spoken clips join the application's built-in resources.
void WriteClips(const BuildOptions& options, const ClipList& clips, const std::vector<fs::path>& clip_files) {
  const fs::path audio_dir = options.out / "resources" / "audio";
  std::set<fs::path> clip_outputs;
  for (size_t i = 0; i < clips.clips.size(); ++i) {
    const fs::path target = audio_dir / (clips.clips[i].name + ".mp3");
    FileUtil::WriteIfChanged(target, FileUtil::Read(clip_files[i]));
    clip_outputs.insert(target);
  }
  RemoveStale(audio_dir, ".mp3", clip_outputs);
}

}  // namespace

ContentBuilder::ContentBuilder(BuildOptions options) : options_(std::move(options)) {}

std::vector<std::string> ContentBuilder::Build(BuildReport& report) {
  WordList words = WordList::Load(options_.words, options_.art);
  ClipList clips = options_.clips.empty() ? ClipList{} : ClipList::Load(options_.clips);
  std::vector<std::string> errors = words.errors;
  errors.insert(errors.end(), clips.errors.begin(), clips.errors.end());
  if (!errors.empty()) return errors;

  MediaTools tools;
  if (auto error = tools.Probe(); !error.empty()) return {error};
  CheckSayable(options_, words, report);

  ArtifactCache cache(options_.cache);
  ArtifactPlan artifacts(cache, tools);
  Inputs in;
  if (auto error = PlanInputs(options_, artifacts, words, clips, in); !error.empty()) return {error};

  std::set<fs::path> missing;
  std::vector<WorkPool::Job> jobs = artifacts.JobsForMissing(options_.jobs, missing);
  {
    ProgressBar bar("tavi-content", options_.progress);
    errors = WorkPool::Run(jobs, options_.jobs,
                           [&bar](size_t done, size_t total) { bar.Update(done, total); });
  }
  if (!errors.empty()) return errors;

  CountRebuilt(words, clips, in, missing, report);
  const std::vector<Published> packages = PublishPackages(options_, cache, words, clips, in, report);
  WriteClips(options_, clips, in.clip_files);
  FileUtil::WriteIfChanged(options_.out / "catalog.json", CatalogJson(packages));
  return {};
}

}  // namespace content
