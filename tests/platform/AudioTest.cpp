// Clips decode to the right length; sources play on the audio clock; the mixed-samples clock runs.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "PresentTestSupport.h"
#include "kit/Wav.h"
#include "platform/AudioDevice.h"
#include "platform/AudioSource.h"

namespace platform::testing {
namespace {

// A 16-bit PCM WAV of a sine tone.
std::string Wav(double seconds, int rate, int channels) {
  return test_kit::Wav(seconds, {rate, channels, test_kit::WavSound::Tone});
}

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseHeadlessEnvironment();
    std::string error;
    device = test_kit::OpenHeadlessAudio(&error);
    ASSERT_TRUE(device) << error;
  }
  std::unique_ptr<AudioDevice> device;
};

TEST_F(AudioTest, WavClipLengthsInSeconds) {
  struct Case { double seconds; int rate; int channels; };
  for (Case c : {Case{0.5, 44100, 1}, Case{1.25, 22050, 2}, Case{0.1, 48000, 1}, Case{2.0, 8000, 1}}) {
    auto clip = AudioClip::Decode(Wav(c.seconds, c.rate, c.channels), "tone");
    ASSERT_TRUE(clip) << clip.error();
    // Resampling to the output rate may add or drop a few samples.
    EXPECT_NEAR(clip.value()->length(), c.seconds, 0.01) << c.rate << " Hz, " << c.channels << " channels";
  }
}

TEST_F(AudioTest, Mp3ClipLength) {
  // Made at test time by the encoder the content build uses.
  std::string dir = ::testing::TempDir();
  std::string wav = dir + "/tone.wav", mp3 = dir + "/tone.mp3";
  std::ofstream(wav, std::ios::binary) << Wav(1.0, 44100, 1);
  std::string cmd = "lame --quiet -b 64 '" + wav + "' '" + mp3 + "'";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "lame is not installed";
  auto clip = AudioClip::Load(mp3);
  ASSERT_TRUE(clip) << clip.error();
  // MP3 frames pad the start and the end by a few tens of milliseconds.
  EXPECT_NEAR(clip.value()->length(), 1.0, 0.08);
}

TEST_F(AudioTest, DamagedSoundIsAnErrorValue) {
  auto clip = AudioClip::Decode("RIFF\x10\0\0\0WAVEjunk", "broken.wav");
  ASSERT_FALSE(clip);
  EXPECT_NE(clip.error().find("broken.wav"), std::string::npos) << clip.error();
}

TEST_F(AudioTest, SourcePlaysForTheClipLengthOnTheAudioClock) {
  App app;
  auto clock = std::make_shared<ManualClock>(10);
  app.SetAudioClock(clock);
  auto clip = AudioClip::Decode(Wav(0.5, 44100, 1), "half").value();
  auto* source = app.sceneRoot()->AddChild("Speaker")->AddComponent<AudioSource>();
  source->clip = clip;
  struct Step { double advance; bool playing; };
  source->Play();
  std::vector<bool> seen;
  for (Step s : {Step{0, true}, Step{0.3, true}, Step{0.19, true}, Step{0.02, false}}) {
    clock->Advance(s.advance);
    EXPECT_EQ(source->isPlaying(), s.playing) << "at " << clock->Now();
  }
  source->Play();
  EXPECT_TRUE(source->isPlaying());
  source->Stop();
  EXPECT_FALSE(source->isPlaying());
  source->loop = true;
  source->Play();
  clock->Advance(5);
  EXPECT_TRUE(source->isPlaying());
  source->node()->SetActive(false);  // hiding stops the sound
  EXPECT_FALSE(source->isPlaying());
}

TEST_F(AudioTest, MixedSamplesClockIsMonotonic) {
  App app;
  device->Install(app);
  auto clip = AudioClip::Decode(Wav(0.3, 44100, 1), "tone").value();
  auto* a = app.sceneRoot()->AddChild("A")->AddComponent<AudioSource>();
  auto* b = app.sceneRoot()->AddChild("B")->AddComponent<AudioSource>();
  a->clip = b->clip = clip;
  a->Play();
  b->Play();  // two sources at once
  a->PlayOneShot(clip);
  double first = app.audioClock().Now(), last = first;
  for (int i = 0; i < 20 && last <= first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double now = app.audioClock().Now();
    EXPECT_GE(now, last);
    last = now;
  }
  EXPECT_GT(last, first) << "the output has mixed samples";
}

TEST_F(AudioTest, ClipsHoldTheirPcmWithinABudgetAndDecodeItAgainToPlay) {
  App app;
  app.SetAudioClock(std::make_shared<ManualClock>(0));
  const std::size_t saved = AudioClip::residentBudget();
  const std::size_t one = static_cast<std::size_t>(0.5 * device->rate()) * device->bytesPerFrame();
  // Room for two half-second clips, not three.
  AudioClip::SetResidentBudget(one * 5 / 2);
  const std::size_t before = AudioClip::residentBytes();
  struct Made {
    const char* how;
    std::function<std::shared_ptr<AudioClip>()> make;
  };
  const Made ways[] = {
      {"decoded at once", [] { return AudioClip::Decode(Wav(0.5, 22050, 1), "tone").value(); }},
      {"decoded in the background", [] { return AudioClip::DecodeInBackground(Wav(0.5, 22050, 1), "tone").value(); }},
  };
  for (const Made& way : ways) {
    SCOPED_TRACE(way.how);
    std::vector<std::shared_ptr<AudioClip>> clips;
    for (int i = 0; i < 6; ++i) clips.push_back(way.make());
    int held = 0;
    for (const auto& clip : clips) {
      EXPECT_NEAR(clip->length(), 0.5, 0.01) << "the length stays without the PCM";
      held += clip->residentChunk() != nullptr;
    }
    EXPECT_LE(AudioClip::residentBytes() - before, one * 5 / 2);
    EXPECT_GE(held, 1);
    EXPECT_LE(held, 2);

    // One whose PCM went is decoded again to play, and kept while it plays whatever else is used.
    auto* source = app.sceneRoot()->AddChild("Speaker")->AddComponent<AudioSource>();
    auto without = std::find_if(clips.begin(), clips.end(), [](const auto& c) { return !c->residentChunk(); });
    ASSERT_NE(without, clips.end());
    std::shared_ptr<AudioClip> first = *without;
    clips.erase(without);
    source->clip = first;
    source->loop = true;
    source->Play();
    ASSERT_NE(first->residentChunk(), nullptr);
    for (const auto& other : clips) ASSERT_NE(other->chunk(), nullptr);
    EXPECT_NE(first->residentChunk(), nullptr) << "the PCM of a clip playing was let go";
    EXPECT_TRUE(source->isPlaying());
    // Stopped, it is the least recently used: the next clip played takes its place.
    source->Stop();
    for (const auto& other : clips) other->chunk();
    EXPECT_EQ(first->residentChunk(), nullptr) << "a clip's PCM is held after it stopped playing";
    EXPECT_FALSE(first->ready()) << "playing it now decodes in the frame";
    EXPECT_LE(AudioClip::residentBytes() - before, one * 5 / 2);
    // Asked for ahead of playing, it is decoded in the background and kept, past the budget
    // until something else is played; it is ready once that decode is done.
    first->Prefetch();
    for (int i = 0; i < 500 && !first->ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(first->ready());
    EXPECT_NEAR(first->length(), 0.5, 0.01);  // takes the decode
    EXPECT_NE(first->residentChunk(), nullptr) << "a clip asked for ahead has no PCM";
    // Asked for again while it still holds its PCM, it counts as used: others go first.
    clips[0]->chunk();
    first->Prefetch();
    clips[1]->chunk();
    EXPECT_EQ(clips[0]->residentChunk(), nullptr);
    EXPECT_NE(first->residentChunk(), nullptr) << "a clip asked for ahead was let go before older ones";
    // One kept resident stays through any number of other sounds.
    first->KeepResident();
    for (int round = 0; round < 2; ++round)
      for (const auto& other : clips) other->chunk();
    EXPECT_NE(first->residentChunk(), nullptr) << "a clip kept resident was let go";
    app.DestroyImmediate(source->node());
  }
  EXPECT_EQ(AudioClip::residentBytes(), before) << "clips gone, their PCM is not counted";
  AudioClip::SetResidentBudget(saved);
}

// A machine whose output cannot be opened: the device opens silent, clips keep their lengths.
TEST(SilentAudioTest, AnOutputThatCannotOpenGivesASilentDeviceWhoseClipsKeepTheirLengths) {
  UseHeadlessEnvironment();
  const char* before = std::getenv("SDL_AUDIODRIVER");
  std::string saved = before ? before : "";
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  auto d = AudioDevice::Open();
  setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d.value()->silent());
  EXPECT_NE(d.value()->silentReason().find("no-such-driver"), std::string::npos) << d.value()->silentReason();
  auto clip = AudioClip::Decode(Wav(0.75, 22050, 1), "quiet");
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_NEAR(clip.value()->length(), 0.75, 0.01);
  d.value().reset();
  // The next opening is not stuck on the dummy driver's choice: a working output is not silent.
  auto again = AudioDevice::Open();
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again.value()->silent());
}

}  // namespace
}  // namespace platform::testing
