// The card-word recogniser: the catalog's pronunciations, the verdicts on real recordings (made
// with flite here, which setup installs), and the end of listening.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/SpeechAudio.h"
#include "platform/speech/SpeechRecognizer.h"

namespace {

using platform::SpeechDictionary;
using platform::SpeechRecognizer;
using platform::SpeechVerdict;

std::filesystem::path TempDir() {
  auto dir = std::filesystem::temp_directory_path() / ("tavi-speech-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(SpeechDictionaryTest, KeepsTheCatalogWordsAndSaysWhatIsMissing) {
  auto path = TempDir() / "mini.dict";
  std::ofstream(path) << "cat K AE T\r\n"
                         "department D IH P AA R T M AH N T\n"
                         "store S T AO R\n"
                         "store(2) S T AO R # a comment\n"
                         "t-shirt T IY SH ER T\n"
                         "yo Y OW\n"
                         "dog D AO G\n";
  auto dict = SpeechDictionary::Load(path.string(), {"cat", "Department  Store", "T-shirt", "yo-yo", "mooncake"});
  ASSERT_TRUE(dict) << dict.error();
  struct Case {
    const char* phrase;
    std::vector<std::string> words;  // empty: cannot be said
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"cat", {"cat"}, {}},
      {"Department  Store", {"department", "store"}, {}},
      {"T-shirt", {"t-shirt"}, {}},         // the hyphenated entry itself
      {"yo-yo", {"yo", "yo"}, {}},          // said as its parts
      {"mooncake", {}, {"mooncake"}},
      {"cat mooncake", {}, {"mooncake"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    auto words = dict->Words(c.phrase);
    EXPECT_EQ(words.value_or(std::vector<std::string>{}), c.words);
    EXPECT_EQ(dict->Missing(c.phrase), c.missing);
  }
  // "dog" was not asked for and is not kept; the variant and the stripped comment are.
  std::vector<std::pair<std::string, std::string>> expected = {{"cat", "K AE T"},
                                                              {"department", "D IH P AA R T M AH N T"},
                                                              {"store", "S T AO R"},
                                                              {"store(2)", "S T AO R"},
                                                              {"t-shirt", "T IY SH ER T"},
                                                              {"yo", "Y OW"}};
  EXPECT_EQ(dict->entries(), expected);
  EXPECT_FALSE(SpeechDictionary::Load((TempDir() / "none.dict").string(), {"cat"}));
}

TEST(SpeechVerdictTest, WhatIsHeardAgainstTheCard) {
  struct Case {
    std::string heard, card;
    SpeechVerdict verdict;
  };
  const Case cases[] = {
      {"cat", "cat", SpeechVerdict::right},
      {"department store", "Department Store", SpeechVerdict::right},
      {"dog", "cat", SpeechVerdict::not_right},
      {"", "cat", SpeechVerdict::nothing_heard},
  };
  for (const auto& c : cases) {
    SpeechRecognizer::Hearing h;
    h.phrase = c.heard;
    h.speech = true;
    EXPECT_EQ(SpeechRecognizer::Judge(h, c.card), c.verdict) << c.heard << " / " << c.card;
  }
}

// Files handed to tavi-cli speech: what cannot be a recording is refused with a reason, never
// a crash, and a file of gigabytes is refused before it is read.
TEST(SpeechWavTest, RefusesWhatIsNoRecordingOfAWord) {
  auto header = [](uint32_t data_bytes) {
    std::string h = "RIFF" + std::string(4, '\0') + "WAVEfmt ";
    auto put = [&h](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) h += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    for (auto [v, bytes] : {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {16000u, 4}, {32000u, 4}, {2u, 2}, {16u, 2}}) put(v, bytes);
    h += "data";
    put(data_bytes, 4);
    return h;
  };
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t size;  // the file's length when it is longer than `bytes` (zeros, sparse)
    long samples;   // -1: refused
  };
  const uint32_t two_gigabytes = 2200u << 20;
  const Case cases[] = {
      {"empty.wav", "", 0, -1},
      {"text.wav", "not a recording at all, only words about one", 0, -1},
      {"cut.wav", header(3200).substr(0, 30), 0, -1},
      // The header claims more than there is: the samples that are there are taken.
      {"claims.wav", header(0xfffffff0u) + std::string(3200, '\0'), 0, 1600},
      {"huge.wav", header(two_gigabytes), 44ull + two_gigabytes, -1},
  };
  for (const auto& c : cases) {
    auto path = TempDir() / c.name;
    {
      std::ofstream out(path, std::ios::binary);
      out << c.bytes;
    }
    if (c.size) std::filesystem::resize_file(path, c.size);
    auto pcm = platform::LoadSpeechWav(path.string());
    std::filesystem::remove(path);
    if (c.samples < 0) {
      ASSERT_FALSE(pcm) << c.name;
      EXPECT_NE(pcm.error().find(c.name), std::string::npos) << pcm.error();
    } else {
      ASSERT_TRUE(pcm) << c.name << ": " << pcm.error();
      EXPECT_EQ(static_cast<long>(pcm->size()), c.samples) << c.name;
    }
  }
}

class SpeechRecognizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = SpeechRecognizer::Create(kCatalog);
    ASSERT_TRUE(made) << made.error();
    recognizer_ = std::move(*made).release();
  }
  static void TearDownTestSuite() { delete recognizer_; }

  static std::vector<int16_t> Say(const std::string& text) {
    auto wav = TempDir() / "say.wav";
    std::string command = "flite -voice rms -t '" + text + "' -o " + wav.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    auto pcm = platform::LoadSpeechWav(wav.string());
    EXPECT_TRUE(pcm) << pcm.error();
    // Half a second of room before and after, as after pressing the key.
    std::vector<int16_t> out(8000, 0);
    if (pcm) out.insert(out.end(), pcm->begin(), pcm->end());
    out.insert(out.end(), 12800, 0);
    return out;
  }

  static inline const std::vector<std::string> kCatalog = {"cat",      "dog",     "apple",    "banana",
                                                           "department store", "elephant", "orange", "mooncake",
                                                           "rabbit",   "tiger",   "yo-yo"};
  static inline SpeechRecognizer* recognizer_ = nullptr;
};

TEST_F(SpeechRecognizerTest, WordsTheDictionaryLacksAreLeftOut) {
  ASSERT_EQ(recognizer_->unsayable().size(), 1u);
  EXPECT_EQ(recognizer_->unsayable()[0].first, "mooncake");
  EXPECT_FALSE(recognizer_->CanSay("mooncake"));
  EXPECT_TRUE(recognizer_->CanSay("Department Store"));
}

// What can be said is known without a recogniser, from the dictionary alone, and agrees with the
// recogniser's own answer for every catalog entry; without a model or a sayable entry it fails
// as making a recogniser would.
TEST_F(SpeechRecognizerTest, SayableWordsAreKnownFromTheDictionaryAlone) {
  auto keys = SpeechRecognizer::SayableKeys(kCatalog);
  ASSERT_TRUE(keys) << keys.error();
  for (const auto& phrase : kCatalog)
    EXPECT_EQ(keys->count(SpeechRecognizer::Key(phrase)) != 0, recognizer_->CanSay(phrase)) << phrase;
  EXPECT_EQ(keys->count(SpeechRecognizer::Key("Department  Store")), 1u);
  EXPECT_FALSE(SpeechRecognizer::SayableKeys({"mooncake"}));
  platform::SpeechOptions no_model;
  no_model.acoustic_model = "/nonexistent/model";
  EXPECT_FALSE(SpeechRecognizer::SayableKeys(kCatalog, no_model));
}

TEST_F(SpeechRecognizerTest, JudgesRecordingsOfTheCardsWord) {
  struct Case {
    std::string said, card;
    SpeechVerdict verdict;
  };
  const Case cases[] = {
      {"elephant", "elephant", SpeechVerdict::right},
      {"department store", "department store", SpeechVerdict::right},
      {"yo yo", "yo-yo", SpeechVerdict::right},  // said as its dictionary's parts
      {"banana", "tiger", SpeechVerdict::not_right},
  };
  for (const auto& c : cases) {
    auto heard = recognizer_->Hear(Say(c.said));
    EXPECT_TRUE(heard.speech) << c.said;
    EXPECT_EQ(SpeechRecognizer::Judge(heard, c.card), c.verdict) << c.said << " on the card " << c.card
                                                                << ", heard '" << heard.phrase << "'";
  }
}

TEST_F(SpeechRecognizerTest, ListeningEndsAfterTheUtteranceOrTheLimit) {
  // Silence: nothing heard, and listening gives up after the wait limit, not at once.
  std::vector<int16_t> quiet(16000 * 6, 0);
  recognizer_->Begin();
  size_t fed = 0;
  while (fed < quiet.size() && !recognizer_->Feed(quiet.data() + fed, 320)) fed += 320;
  EXPECT_NEAR(static_cast<double>(fed) / 16000, 4.0, 0.05);
  auto heard = recognizer_->End();
  EXPECT_FALSE(heard.speech);
  EXPECT_EQ(SpeechRecognizer::Judge(heard, "cat"), SpeechVerdict::nothing_heard);

  // A word followed by silence ends soon after the word, well before the limit.
  auto word = Say("rabbit");
  recognizer_->Begin();
  fed = 0;
  while (fed < word.size() && !recognizer_->Feed(word.data() + fed, std::min<size_t>(320, word.size() - fed))) fed += 320;
  EXPECT_TRUE(recognizer_->ended());
  EXPECT_LT(static_cast<double>(fed) / 16000, 2.5);
  EXPECT_EQ(recognizer_->End().phrase, "rabbit");
}

}  // namespace
