#include "scenes/Logo.h"

#include <cmath>
#include <random>

#include "frame/AppConfig.h"
#include "frame/OrrGlobal3.h"
#include "platform/App.h"
#include "platform/Log.h"
#include "platform/Package.h"
#include "platform/rx/FrameStreams.h"
#include "platform/scene/SceneReader.h"
#include "scenes/OnlineWatch.h"
#include "services/CacheHelper.h"
#include "utilities/ResourceLookup.h"
#include "services/ConnectionState.h"
#include "services/DownloadManager.h"
#include "telemetry/TraceHelper.h"

namespace {

using platform::Ref;

// Opened home-scene packages stay loaded for the rest of the run: the home scene reads its
// sprites and clips from them.
std::vector<std::shared_ptr<platform::Package>>& LoadedPackages() {
  static std::vector<std::shared_ptr<platform::Package>> packages;
  return packages;
}

float ClipSeconds(const std::shared_ptr<platform::AudioClip>& clip, float fallback) {
  return clip ? clip->length() : fallback;
}

// Not tied to the scene: the error notice lives on the service node and the run ends after it,
// even when the startup scene is already gone (a home scene that failed to open).
void ErrorNoticeThenQuit(const std::string& quit_line) {
  OrrGlobal3::OrrDo("Error", nullptr, [quit_line](platform::Object*) {
    platform::Log::Error(quit_line);
    if (platform::App* app = platform::App::Current()) app->Quit(platform::App::QuitReason::Error);
  });
}

}  // namespace

void Logo::Start() {
  TraceHelper::Trace("app_start");
  // Before anything is fetched, so that a start without the service is told and recovers.
  OnlineWatch::Ensure(*app());
  if (dangbei_Img) dangbei_Img->SetActive(AppConfig::targetPlatform == TargetPlatform::DangBei);

  Ref<Logo> self(this);
  subs_.Add(platform::rx::EveryUpdate().Subscribe([self](long long) {
    if (!self || self->leaving_ || self->failed_) return;
    if (self->logo_finished && self->download_finished && self->newversion_finished) {
      self->leaving_ = true;
      self->Leave();
    }
  }));

  float logo_seconds = ClipSeconds(au ? au->clip : nullptr, _logo_seconds);
  subs_.Add(platform::rx::Timer(logo_seconds).Subscribe([self](const platform::rx::Unit&) {
    if (self) self->LogoEnd();
  }));

  subs_.Add(DownloadManager::DownloadMulti(AppConfig::EssentialBundles)
                .Subscribe(
                    [self](const DownloadMultiEvent& e) {
                      if (!self) return;
                      if (e.progress) self->OnProgress((*e.progress)[0], (*e.progress)[1]);
                      if (e.paths) self->OnDownloaded();
                    },
                    [self](const platform::rx::Error& e) {
                      if (self) self->DownloadFailed(e.message);
                    }));

  // A refused or failed check counts as "no newer version"; the error only reaches the log.
  subs_.Add(CacheHelper::CheckNewVersion().Subscribe(
      [self](const std::optional<std::string>& text) {
        if (self) self->OnVersionAnswer(text);
      },
      [](const platform::rx::Error& e) { platform::Log::Warning("Logo: version check: " + e.message); }));

  // The session outlives this scene: the home scene opens whether or not it has come back yet.
  CacheHelper::ReLogin().Subscribe(
      [](int) {
        TraceHelper::Login();
        CacheHelper::GetAccountInfo(0).Subscribe({}, [](const platform::rx::Error& e) {
          platform::Log::Warning("Logo: account info: " + e.message);
        });
      },
      [](const platform::rx::Error& e) {
        platform::Log::Error("Logo: session not resumed: " + e.message);
        // A refusal or no stored login is an answer; anything else means the service is out of
        // reach, and the TV carries on offline until it answers again.
        if (e.message != "ReLogin" && e.message != "no credential")
          ConnectionState::MarkOffline("the session could not be resumed: " + e.message);
      });
}

void Logo::OnDestroy() { subs_.Dispose(); }

void Logo::OnProgress(int done, int total) {
  if (!_slider || total <= 0) return;
  _slider->fillAmount = static_cast<float>(static_cast<double>(done) / total);
  if (!jiazai_text || _texts.empty()) return;
  // The download reports less than its total until it completes; the clamp only guards a
  // caption list shorter than the bar's range.
  int index = static_cast<int>(std::floor(_slider->fillAmount * static_cast<float>(_texts.size())));
  if (index < 0) index = 0;
  if (index >= static_cast<int>(_texts.size())) index = static_cast<int>(_texts.size()) - 1;
  jiazai_text->text = _texts[index];
}

void Logo::OnDownloaded() {
  download_finished = true;
  if (_slider) _slider->fillAmount = 1;
  if (jiazai_text) jiazai_text->node()->SetActive(false);
}

void Logo::OnVersionAnswer(const std::optional<std::string>& text) {
  if (!text) return;
  has_new_version = true;
  if (genxin_tishi_text) genxin_tishi_text->text = *text;
}

void Logo::LogoEnd() {
  TraceHelper::Trace("logo_anim_finished");
  logo_finished = true;
  if (anim) app()->DestroyImmediate(anim.get());
  if (dangbei_Img) app()->DestroyImmediate(dangbei_Img.get());

  if (!download_finished || has_new_version) {
    if (bg_blue) bg_blue->SetActive(true);
    if (loading_gushi && loading_gushi->childCount() > 0) {
      static std::mt19937 random{std::random_device{}()};
      std::uniform_int_distribution<size_t> pick(0, loading_gushi->childCount() - 1);
      loading_gushi->GetChild(pick(random))->SetActive(true);
    }
    if (_slider && _slider->node()->parent()) _slider->node()->parent()->SetActive(true);
    if (jiazai_text) jiazai_text->node()->SetActive(true);
  }

  if (!has_new_version) {
    newversion_finished = true;
    return;
  }
  if (gengxin_panel) gengxin_panel->SetActive(true);
  if (au) {
    au->Stop();
    au->clip = _clip_gengxin;
    if (au->clip) au->Play();
  }
  Ref<Logo> self(this);
  subs_.Add(platform::rx::Timer(ClipSeconds(_clip_gengxin, _gengxin_seconds)).Subscribe([self](const platform::rx::Unit&) {
    if (!self) return;
    self->newversion_finished = true;
    if (self->gengxin_panel) self->gengxin_panel->SetActive(false);
  }));
}

void Logo::Leave() {
  TraceHelper::Trace("jump_to_rootscene");
  TraceHelper::Flush();
  std::string path = CacheHelper::CacheDirectory() + "/" + AppConfig::EssentialBundles[0];
  auto package = platform::Package::Open(path);
  if (!package) {
    ShowErrorAndQuit("Logo: home scene package: " + package.error(), "No Home Scene Quit");
    return;
  }
  LoadedPackages().push_back(package.value());
  // Word packages kept from earlier days are opened while the home scene opens.
  Orrery::Tools::OpenLocalBundlesAhead();
  platform::App* a = app();
  std::shared_ptr<platform::Package> pkg = package.value();
  a->RegisterScene(kHomeScene, [pkg](platform::Node& root) {
    platform::Status read = platform::scene::SceneReader::ReadFromPackage(pkg, kHomeScene, root);
    return read ? std::string() : read.error();
  });
  a->LoadSceneAsync(kHomeScene, [](const std::string& error) {
    if (error.empty()) return;
    platform::Log::Error("Logo: home scene: " + error);
    ErrorNoticeThenQuit("No Home Scene Quit");
  });
}

void Logo::DownloadFailed(const std::string& error) {
  TraceHelper::Trace("download_failed_in_logo");
  TraceHelper::Flush();
  ShowErrorAndQuit("Logo: essential download: " + error, "No Net Quit");
}

void Logo::ShowErrorAndQuit(const std::string& why, const std::string& quit_line) {
  failed_ = true;
  platform::Log::Error(why);
  ErrorNoticeThenQuit(quit_line);
}
