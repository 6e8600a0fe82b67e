#pragma once
// Builds everything the service publishes and the application reads from the two source
// files: the catalog package, one package per theme, the spoken clips and the asset catalog.

#include <filesystem>
#include <string>
#include <vector>

#include "ProgressBar.h"
#include "utilities/ContentPaths.h"

namespace content {

struct BuildOptions {
  std::filesystem::path out;
  std::filesystem::path words;
  std::filesystem::path clips;
  std::filesystem::path art;
  std::filesystem::path home;  // the home scene file and its SVG pictures; empty: no home package
  std::filesystem::path cache;
  // The recogniser's pronouncing dictionary: a word it lacks cannot be practised by speaking.
  std::filesystem::path dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
  int jobs = 4;
  ProgressBar::Display progress = ProgressBar::Display::Auto;
};

struct BuildReport {
  size_t words = 0;
  size_t words_rebuilt = 0;  // words with at least one picture or recording made anew
  size_t clips = 0;
  size_t clips_rebuilt = 0;
  size_t sprites = 0;  // the home scene's pictures
  size_t sprites_rebuilt = 0;
  size_t packages = 0;
  size_t packages_written = 0;  // the others were already on disk as this build would write them
  // Words the pronouncing dictionary lacks, with the missing parts: their cards show no
  // microphone mark. `dictionary_error` says why none could be checked.
  std::vector<std::pair<std::string, std::vector<std::string>>> unsayable;
  std::string dictionary_error;
};

class ContentBuilder {
 public:
  // Remote path of the word packages, which is also their path under the output directory.
  static constexpr const char* kWordsRemote = Orrery::Tools::ContentPaths::kWordsRemote;
  // The home scene package, fetched by the startup scene before anything else.
  static constexpr const char* kHomeRemote = Orrery::Tools::ContentPaths::kHomeSceneRemote;
  // The scene file inside it, named as the startup scene opens it.
  static constexpr const char* kHomeSceneEntry = "RootScene.scene.json";

  explicit ContentBuilder(BuildOptions options);

  // Errors name the file and line where a source is at fault; empty means success.
  std::vector<std::string> Build(BuildReport& report);

 private:
  BuildOptions options_;
};

}  // namespace content
