/*
 * Recognises one phrase out of a fixed list with pocketsphinx. Create turns the phrases into a
 * finite-state grammar beside a loop of single phones; Begin, Feed and End then take one utterance
 * through it in that order, and Hear runs all three over a finished recording. keys_, said_ and
 * phrases_ are filled in step, so an index found in one is good in the others: End looks up the
 * decoded words in said_ and answers from phrases_, which Judge compares by Key.
 */
#include "platform/speech/SpeechRecognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fsg_model.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace platform {

const char* SpeechVerdictText(SpeechVerdict verdict) {
  switch (verdict) {
    case SpeechVerdict::right: return "right";
    case SpeechVerdict::not_right: return "not right";
    case SpeechVerdict::nothing_heard: return "nothing heard";
  }
  return "nothing heard";
}

namespace {

// The phones of the acoustic model (CMUdict's set), each a one-phone word of the loop.
constexpr const char* kPhones[] = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                   "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                   "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                   "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};
constexpr const char* kLoopPrefix = "+loop+";
constexpr double kLanguageWeight = 6.5;

}  // namespace

// Owns the two pocketsphinx handles. Create fills them one after the other and may return in
// between, so the destructor has to cope with either being null.
struct SpeechRecognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  ~Decoder() {
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

// Defaulted here and not in the header, because the unique_ptr member needs the complete Decoder
// to delete it.
SpeechRecognizer::~SpeechRecognizer() = default;

const std::vector<std::pair<std::string, std::string>>& SpeechRecognizer::DecoderSettings() {
  static const std::vector<std::pair<std::string, std::string>> settings = {
      {"-beam", "1e-80"}, {"-pbeam", "1e-80"},       {"-wbeam", "1e-60"},
      {"-pip", "0.5"},    {"-vad_threshold", "3"}, {"-silprob", "0.1"}};
  return settings;
}

// Built from the tokens before the hyphen rule, so "yo-yo" stays one token in the key while the
// decoder's words in said_ are "yo yo".
std::string SpeechRecognizer::Key(const std::string& phrase) {
  std::string key;
  for (const auto& token : SpeechDictionary::Tokens(phrase)) {
    if (!key.empty()) key += ' ';
    key += token;
  }
  return key;
}

Result<std::set<std::string>> SpeechRecognizer::SayableKeys(const std::vector<std::string>& phrases,
                                                            const SpeechOptions& options) {
  using R = Result<std::set<std::string>>;
  std::error_code ec;
  if (!std::filesystem::is_directory(options.acoustic_model, ec))
    return R::Fail("no acoustic model folder " + options.acoustic_model);
  auto dict = SpeechDictionary::Load(options.dictionary, phrases);
  if (!dict) return R::Fail(dict.error());
  std::set<std::string> keys;
  for (const auto& phrase : phrases)
    if (dict->Words(phrase)) keys.insert(Key(phrase));
  if (keys.empty()) return R::Fail("no catalog word can be said with this dictionary");
  return keys;
}

Result<std::unique_ptr<SpeechRecognizer>> SpeechRecognizer::Create(const std::vector<std::string>& phrases,
                                                                   const SpeechOptions& options) {
  using R = Result<std::unique_ptr<SpeechRecognizer>>;
  auto dict = SpeechDictionary::Load(options.dictionary, phrases);
  if (!dict) return R::Fail(dict.error());

  std::unique_ptr<SpeechRecognizer> rec(new SpeechRecognizer());
  rec->options_ = options;
  std::vector<std::vector<std::string>> paths;
  for (const auto& phrase : phrases) {
    auto words = dict->Words(phrase);
    if (!words) {
      rec->unsayable_.emplace_back(phrase, dict->Missing(phrase));
      continue;
    }
    std::string key = Key(phrase);
    // Two spellings with one key, such as "Hot Dog" and "hot dog", give one path, and the first is
    // the one a Hearing reports. A second path would also take a share of the probability from the
    // others.
    if (std::find(rec->keys_.begin(), rec->keys_.end(), key) != rec->keys_.end()) continue;
    rec->keys_.push_back(key);
    std::string said;
    for (const auto& w : *words) said += (said.empty() ? "" : " ") + w;
    rec->said_.push_back(said);
    rec->phrases_.push_back(phrase);
    paths.push_back(*words);
  }
  if (paths.empty()) return R::Fail("no catalog word can be said with this dictionary");

  // pocketsphinx writes its progress to stderr by default; the app keeps its own log.
  static std::once_flag quiet;
  std::call_once(quiet, [] { err_set_logfp(nullptr); });

  auto decoder = std::make_unique<Decoder>();
  // The catalog's pronunciations are added word by word below, so the 134 000-word dictionary is
  // never loaded by the decoder itself: the noise dictionary of the model is all it reads.
  std::vector<std::string> args = {"-hmm", options.acoustic_model, "-dict", "/dev/null", "-samprate", "16000",
                                   "-vad_postspeech", std::to_string(options.end_silence_frames), "-bestpath", "no"};
  auto settings = DecoderSettings();
  settings.insert(settings.end(), options.decoder_settings.begin(), options.decoder_settings.end());
  for (const auto& [name, value] : settings) {
    args.push_back(name);
    args.push_back(value);
  }
  // argv points into the strings of args, so it is filled only once args has stopped growing, and
  // args has to outlive the parse.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  decoder->config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
  if (!decoder->config) return R::Fail("pocketsphinx refused its settings");
  decoder->ps = ps_init(decoder->config);
  if (!decoder->ps) return R::Fail("pocketsphinx could not load the acoustic model " + options.acoustic_model);
  ps_decoder_t* ps = decoder->ps;

  for (const auto& [word, phones] : dict->entries()) {
    // A variant "word(2)" is added under its base word: the decoder numbers variants itself.
    std::string base = word.substr(0, word.find('('));
    ps_add_word(ps, base.c_str(), phones.c_str(), FALSE);
  }
  for (const char* phone : kPhones) ps_add_word(ps, (std::string(kLoopPrefix) + phone).c_str(), phone, FALSE);

  logmath_t* lmath = ps_get_logmath(ps);
  // The grammar takes its scores as given, so the language weight is multiplied in here. p must be
  // above zero to have a logarithm.
  auto logp = [&](double p) { return static_cast<int32>(logmath_log(lmath, p) * kLanguageWeight); };

  // States: 0 start, 1 end, 2 inside the phone loop, then the inner states of multi-word phrases.
  int n_states = 3;
  // A phrase of n words needs n - 1 states between start and end: phrases of one, two and three
  // words make 3 + 0 + 1 + 2 = 6 states.
  for (const auto& words : paths) n_states += static_cast<int>(words.size()) - 1;
  fsg_model_t* fsg = fsg_model_init("catalog", lmath, static_cast<float32>(kLanguageWeight), n_states);
  fsg->start_state = 0;
  fsg->final_state = 1;

  // The clamp keeps both g and 1 - g above zero, so each has a logarithm even for an option of 0
  // or 1.
  const double g = std::clamp(options.garbage_weight, 1e-6, 1 - 1e-6);
  const double word_p = (1 - g) / static_cast<double>(paths.size());
  int next_state = 3;
  for (const auto& words : paths) {
    int from = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      int to = i + 1 == words.size() ? 1 : next_state++;
      int wid = fsg_model_word_add(fsg, words[i].c_str());
      // Only the first word pays the phrase's probability; the others add 0, the log of 1, so the
      // grammar does not penalise long phrases. If "hot dog" comes first, hot runs from state 0 to
      // 3 and dog from 3 to 1.
      fsg_model_trans_add(fsg, from, to, i == 0 ? logp(word_p) : 0, wid);
      from = to;
    }
  }
  const double n_phones = static_cast<double>(std::size(kPhones));
  const double stay = std::clamp(options.phone_loop_cost, 1e-6, 1 - 1e-6);
  for (const char* phone : kPhones) {
    int wid = fsg_model_word_add(fsg, (std::string(kLoopPrefix) + phone).c_str());
    // Entering the loop and staying in it each share their probability among the 39 phones. With
    // the default options a noise of three phones costs 0.3/39 to enter, 0.7/39 for each of the
    // two further phones, and 0.3 to leave by the null transition below.
    fsg_model_trans_add(fsg, 0, 2, logp(g / n_phones), wid);
    fsg_model_trans_add(fsg, 2, 2, logp(stay / n_phones), wid);
  }
  fsg_model_null_trans_add(fsg, 2, 1, logp(1 - stay));
  glist_t closure = fsg_model_null_trans_closure(fsg, nullptr);
  glist_free(closure);

  if (ps_set_fsg(ps, "catalog", fsg) < 0 || ps_set_search(ps, "catalog") < 0) {
    fsg_model_free(fsg);
    return R::Fail("pocketsphinx refused the catalog grammar");
  }
  fsg_model_free(fsg);  // the search holds its own reference
  rec->decoder_ = std::move(decoder);
  return R(std::move(rec));
}

bool SpeechRecognizer::CanSay(const std::string& phrase) const {
  return std::find(keys_.begin(), keys_.end(), Key(phrase)) != keys_.end();
}

void SpeechRecognizer::Begin() {
  // pocketsphinx refuses to start an utterance while one is open, so a running one is closed first
  // and its result goes unread.
  if (running_) ps_end_utt(decoder_->ps);
  ps_start_utt(decoder_->ps);
  running_ = true;
  ended_ = false;
  in_speech_ = false;
  heard_speech_ = false;
  fed_ = 0;
  speech_start_ = 0;
  utterance_.clear();
}

bool SpeechRecognizer::Feed(const int16_t* pcm, size_t count) {
  // Once ended_ is set, further pieces are neither decoded nor counted in fed_, so the length End
  // reports stops there too.
  if (!running_ || ended_) return ended_;
  ps_process_raw(decoder_->ps, pcm, count, FALSE, FALSE);
  if (options_.whole_pass) utterance_.insert(utterance_.end(), pcm, pcm + count);
  fed_ += count;
  bool now = ps_get_in_speech(decoder_->ps) != 0;
  // fed_ already includes this piece, so the speech time runs from the end of the piece in which
  // speech was first found. It is set once per utterance.
  if (now && !in_speech_ && !heard_speech_) speech_start_ = fed_;
  if (now) heard_speech_ = true;
  if (in_speech_ && !now) ended_ = true;  // speech began and has stopped
  in_speech_ = now;
  // Limits count samples fed, not wall time: 4.0 s is 4.0 * 16000 = 64000 samples.
  const auto limit = [](double s) { return static_cast<size_t>(s * kSampleRate); };
  if (heard_speech_ && fed_ - speech_start_ >= limit(options_.max_seconds)) ended_ = true;
  if (!heard_speech_ && fed_ >= limit(options_.max_wait_seconds)) ended_ = true;
  return ended_;
}

SpeechRecognizer::Hearing SpeechRecognizer::End() {
  Hearing out;
  if (!running_) return out;
  ps_end_utt(decoder_->ps);
  running_ = false;
  if (options_.whole_pass && heard_speech_) {
    ps_start_utt(decoder_->ps);
    ps_process_raw(decoder_->ps, utterance_.data(), utterance_.size(), FALSE, TRUE);
    ps_end_utt(decoder_->ps);
  }
  out.speech = heard_speech_;
  out.seconds = static_cast<double>(fed_) / kSampleRate;
  int32 score = 0;
  const char* hyp = ps_get_hyp(decoder_->ps, &score);
  if (!hyp) return out;
  // The hypothesis is the catalog words with the loop's phones around them; a phrase that
  // came out whole is the one heard.
  std::string words;
  for (const auto& token : SpeechDictionary::Tokens(hyp)) {
    if (token.rfind(kLoopPrefix, 0) == 0) continue;
    if (!words.empty()) words += ' ';
    words += token.substr(0, token.find('('));
  }
  // "+loop+t hot dog(2) +loop+s" comes down to "hot dog" and gives that entry, while a hypothesis
  // of loop phones alone leaves words empty.
  auto it = std::find(said_.begin(), said_.end(), words);
  if (it != said_.end()) out.phrase = phrases_[static_cast<size_t>(it - said_.begin())];
  return out;
}

SpeechVerdict SpeechRecognizer::Judge(const Hearing& heard, const std::string& expected) {
  // Speech without a phrase also counts as nothing heard, so a cough is not marked as a wrong
  // answer.
  if (heard.phrase.empty()) return SpeechVerdict::nothing_heard;
  return Key(heard.phrase) == Key(expected) ? SpeechVerdict::right : SpeechVerdict::not_right;
}

SpeechRecognizer::Hearing SpeechRecognizer::Hear(const std::vector<int16_t>& pcm) {
  Begin();
  constexpr size_t kPiece = kSampleRate / 50;
  for (size_t at = 0; at < pcm.size(); at += kPiece) {
    if (Feed(pcm.data() + at, std::min(kPiece, pcm.size() - at))) break;
  }
  return End();
}

}  // namespace platform
