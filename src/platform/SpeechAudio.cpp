/*
 * Turns a WAV file or samples in memory into speech input through an SDL audio stream made for
 * each call. Both public functions only describe their input; Convert does the resampling and
 * channel mixing, and SDL failures come back as a failed Result with SDL's message.
 */
#include "platform/SpeechAudio.h"

#include <SDL.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace platform {

namespace {

constexpr int kRate = 16000;

Result<std::vector<int16_t>> Convert(const void* bytes, size_t length, SDL_AudioFormat format, int channels,
                                     int rate) {
  using R = Result<std::vector<int16_t>>;
  std::unique_ptr<SDL_AudioStream, decltype(&SDL_FreeAudioStream)> stream(
      SDL_NewAudioStream(format, static_cast<Uint8>(channels), rate, AUDIO_S16SYS, 1, kRate), &SDL_FreeAudioStream);
  if (!stream) return R::Fail(std::string("audio conversion: ") + SDL_GetError());
  if (length > 0 && SDL_AudioStreamPut(stream.get(), bytes, static_cast<int>(length)) != 0)
    return R::Fail(std::string("audio conversion: ") + SDL_GetError());
  // Without the flush the resampler may hold back the last samples, waiting for more input, and
  // they would be missing from the count below.
  SDL_AudioStreamFlush(stream.get());
  // SDL counts bytes, the vector samples: 32000 bytes are 16000 samples, one second.
  std::vector<int16_t> out(static_cast<size_t>(SDL_AudioStreamAvailable(stream.get())) / sizeof(int16_t));
  int got = SDL_AudioStreamGet(stream.get(), out.data(), static_cast<int>(out.size() * sizeof(int16_t)));
  if (got < 0) return R::Fail(std::string("audio conversion: ") + SDL_GetError());
  out.resize(static_cast<size_t>(got) / sizeof(int16_t));
  return out;
}

}  // namespace

Result<std::vector<int16_t>> LoadSpeechWav(const std::string& path) {
  // SDL reads the whole file into memory, and its converter takes an int length: a recording of
  // one word is seconds long, so a file of this size is refused before it is read.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A file whose size cannot be read passes on to SDL_LoadWAV, which reports the failure.
  if (!error && size > kMaxSpeechWavBytes)
    return Result<std::vector<int16_t>>::Fail(path + ": " + std::to_string(size >> 20) +
                                              " MiB, too long for a recording of one word");
  SDL_AudioSpec recorded{};
  Uint8* buffer = nullptr;
  Uint32 length = 0;
  if (!SDL_LoadWAV(path.c_str(), &recorded, &buffer, &length))
    return Result<std::vector<int16_t>>::Fail(path + ": " + SDL_GetError());
  auto out = Convert(buffer, length, recorded.format, recorded.channels, recorded.freq);
  // The result has its own samples, so SDL's buffer is freed whether or not the conversion
  // succeeded.
  SDL_FreeWAV(buffer);
  return out;
}

Result<std::vector<int16_t>> ConvertForSpeech(const int16_t* samples, size_t count, int rate, int channels) {
  // count covers all channels together: 100 stereo frames are 200 samples, 400 bytes.
  return Convert(samples, count * sizeof(int16_t), AUDIO_S16SYS, channels, rate);
}

}  // namespace platform
