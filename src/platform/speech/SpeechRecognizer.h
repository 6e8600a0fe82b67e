#pragma once
// On-device recognition of one spoken catalog word, over pocketsphinx. The grammar is the whole
// catalog (a multi-word entry is a phrase) beside a loop of single phones: speech that is no
// catalog word, a cough or a noise is cheaper to explain as phones than as a word, so it comes
// out as no word at all instead of the nearest one. Audio is fed as it arrives, so when the
// utterance ends only the last frames are left to decode.
//
// Not thread-safe: one thread feeds and ends an utterance at a time.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "platform/speech/SpeechDictionary.h"

namespace platform {

enum class SpeechVerdict { right, not_right, nothing_heard };
// "right", "not right", "nothing heard".
const char* SpeechVerdictText(SpeechVerdict verdict);

struct SpeechOptions {
  // The acoustic model folder and the pronouncing dictionary (Debian's pocketsphinx-en-us).
  std::string acoustic_model = "/usr/share/pocketsphinx/model/en-us/en-us";
  std::string dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
  // Probability of the phone loop against the catalog, and the cost of each further phone in
  // it: higher values let more speech fall to the loop (fewer false accepts, more misses).
  double garbage_weight = 0.3;
  double phone_loop_cost = 0.7;
  // Voice activity: speech has ended after this many 10 ms frames without it. The answer comes
  // this long after the child stops; shorter cuts words at their stops ("hot dog").
  int end_silence_frames = 30;
  // Decode the utterance once more as a whole when it ends (normalised over all of it instead of
  // as it came in): a point or two more words accepted, but some 0.1 s to 0.2 s more after the
  // end of speech on a fast machine, too slow for a TV box's answer.
  bool whole_pass = false;
  // Further decoder settings ("-beam", "1e-60"), for tuning; they come after kDecoderSettings.
  std::vector<std::pair<std::string, std::string>> decoder_settings;
  // Listening ends this long after speech began, whatever is still heard.
  double max_seconds = 4.0;
  // ... or this long without speech from the start.
  double max_wait_seconds = 4.0;
};

class SpeechRecognizer {
 public:
  // The decoder's settings besides the model: wider beams than pocketsphinx's own (the grammar
  // is small, so they cost little), a voice-activity threshold that a TV's hum does not cross, and
  // cheaper phones and silences. Tuned on flite's kal16 voice, at two speeds.
  static const std::vector<std::pair<std::string, std::string>>& DecoderSettings();
  static constexpr int kSampleRate = 16000;  // mono, signed 16-bit

  struct Hearing {
    std::string phrase;      // the catalog entry heard, "" when none
    bool speech = false;     // voice activity was found at all
    double seconds = 0;      // audio fed
  };

  // Builds the grammar of `phrases`; an entry with a word the dictionary lacks is left out of it
  // (see CanSay).
  static Result<std::unique_ptr<SpeechRecognizer>> Create(const std::vector<std::string>& phrases,
                                                          const SpeechOptions& options = {});
  ~SpeechRecognizer();
  SpeechRecognizer(const SpeechRecognizer&) = delete;
  SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

  // Whether `phrase` is in the grammar (compared as the dictionary does: case and spacing aside).
  bool CanSay(const std::string& phrase) const;
  // The entries of `phrases` a recogniser made from them would have in its grammar, known from
  // the dictionary alone: the acoustic model, most of a recogniser's memory, is not loaded. Each
  // as Key() writes it; fails where Create would for want of a dictionary, a model folder or a
  // sayable entry.
  static Result<std::set<std::string>> SayableKeys(const std::vector<std::string>& phrases,
                                                   const SpeechOptions& options = {});
  // A phrase as CanSay and SayableKeys compare it: lower case, single spaces.
  static std::string Key(const std::string& phrase);
  // The catalog entries left out, with the words the dictionary lacks.
  const std::vector<std::pair<std::string, std::vector<std::string>>>& unsayable() const { return unsayable_; }

  // Starts an utterance; the previous one, if any, is dropped.
  void Begin();
  // Feeds audio of the running utterance. Returns true once listening should end: speech began
  // and then stopped, or one of the time limits was reached. Audio after that is ignored.
  bool Feed(const int16_t* pcm, size_t count);
  bool ended() const { return ended_; }
  // Ends the utterance and tells what was heard.
  Hearing End();

  // What `heard` means for the card whose entry is `expected`.
  static SpeechVerdict Judge(const Hearing& heard, const std::string& expected);

  // Judges a whole recording as the TV would, feeding it in 20 ms pieces.
  Hearing Hear(const std::vector<int16_t>& pcm);

 private:
  struct Decoder;
  SpeechRecognizer() = default;

  std::unique_ptr<Decoder> decoder_;
  SpeechOptions options_;
  std::vector<std::string> keys_;   // each sayable entry as Key() writes it
  std::vector<std::string> said_;   // ... and as the decoder hears it: its dictionary words ("yo yo")
  std::vector<std::string> phrases_;  // the entries as the catalog writes them, same order
  std::vector<std::pair<std::string, std::vector<std::string>>> unsayable_;
  bool running_ = false;
  bool ended_ = false;
  bool in_speech_ = false;
  bool heard_speech_ = false;
  size_t fed_ = 0;
  std::vector<int16_t> utterance_;  // the audio of the running utterance, for the final pass
  size_t speech_start_ = 0;
};

}  // namespace platform
