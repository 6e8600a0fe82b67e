// tavi-cli speech: judges one recording against a card's word as the TV does (the same grammar of
// the whole catalog, the same recogniser), for checks from outside and for the content team.
#include <cstdio>
#include <string>

#include "Command.h"
#include "platform/SpeechAudio.h"
#include "platform/speech/SpeechRecognizer.h"
#include "frame/AppConfig.h"
#include "study/ReadJsonManager.h"
#include "utilities/ResourceLookup.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: tavi-cli speech --content DIR --word WORD FILE.wav\n");
  return 2;
}

int RunSpeech(const std::vector<std::string>& args) {
  std::string content, word, file;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--content" && i + 1 < args.size()) {
      content = args[++i];
    } else if (args[i] == "--word" && i + 1 < args.size()) {
      word = args[++i];
    } else if (file.empty() && args[i].rfind("--", 0) != 0) {
      file = args[i];
    } else {
      return Usage();
    }
  }
  if (content.empty() || word.empty() || file.empty()) return Usage();

  // The content folder is laid out like the application's cache directory.
  AppConfig::SetCacheDirectory(content);
  Orrery::Tools::SetBundleFilterSource(&AppConfig::GetBundleFilters);
  std::vector<std::string> phrases;
  try {
    for (const auto& [id, w] : RootScene::ReadJsonManager::ReadJsonWordAll()) phrases.push_back(w.en);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavi-cli speech: %s\n", e.what());
    return 1;
  }
  auto recognizer = platform::SpeechRecognizer::Create(phrases);
  if (!recognizer) {
    std::fprintf(stderr, "tavi-cli speech: %s\n", recognizer.error().c_str());
    return 1;
  }
  if (!(*recognizer)->CanSay(word)) {
    std::fprintf(stderr, "tavi-cli speech: '%s' is not a catalog word that can be said\n", word.c_str());
    return 1;
  }
  auto pcm = platform::LoadSpeechWav(file);
  if (!pcm) {
    std::fprintf(stderr, "tavi-cli speech: %s\n", pcm.error().c_str());
    return 1;
  }
  auto heard = (*recognizer)->Hear(*pcm);
  std::printf("%s\n", platform::SpeechVerdictText(platform::SpeechRecognizer::Judge(heard, word)));
  return 0;
}

cli::RegisterCommand reg("speech", {"speech --content DIR --word WORD FILE.wav",
                                    "judge one recording of a card's word: right, not right, nothing heard",
                                    RunSpeech});

}  // namespace
