#pragma once
// Logo: drives the startup scene. While the logo plays it fetches the essential packages, asks
// for a newer version and resumes the session; it opens the home scene once the logo is over,
// the packages are on the device and any update notice has been heard to its end. Without the
// service, packages verified at an earlier download stand in (OnlineWatch tells the family and
// brings the TV back online). A package that is neither fetched nor on the device, or a home
// scene that cannot be opened, ends the run on an error after the error notice: without them
// there is nothing the learner could do.

#include <memory>
#include <string>
#include <vector>

#include "platform/AudioClip.h"
#include "platform/AudioSource.h"
#include "platform/Component.h"
#include "platform/Image.h"
#include "platform/Node.h"
#include "platform/Text.h"
#include "platform/rx/Subscription.h"

class Logo : public platform::ComponentOf<Logo> {
 public:
  std::string TypeName() const override { return "Logo"; }

  platform::Ref<platform::Node> anim;
  platform::Ref<platform::AudioSource> au;
  platform::Ref<platform::Image> _slider;
  platform::Ref<platform::Node> dangbei_Img;
  platform::Ref<platform::Text> jiazai_text;
  platform::Ref<platform::Node> bg_blue;
  platform::Ref<platform::Node> loading_gushi;
  platform::Ref<platform::Node> gengxin_panel;
  platform::Ref<platform::Text> genxin_tishi_text;
  std::shared_ptr<platform::AudioClip> _clip_gengxin;
  // Used only when a clip is missing from the build, so that the logo and the notice still
  // last a while instead of vanishing at once.
  float _logo_seconds = 3;
  float _gengxin_seconds = 4;

  bool has_new_version = false;
  bool logo_finished = false;
  bool download_finished = false;
  bool newversion_finished = false;
  std::vector<std::string> _texts = {"正在加载每日卡片……", "正在加载主题场景……", "正在加载图片资源……",
                                     "正在加载音频资源……", "正在加载英文字库……", "正在加载中文字库……"};

  // The home scene's name and the scene opened after the packages are ready.
  static constexpr const char* kHomeScene = "RootScene";

  BOOST_DESCRIBE_CLASS(Logo, (), (anim, au, _slider, dangbei_Img, jiazai_text, bg_blue, loading_gushi,
                                  gengxin_panel, genxin_tishi_text, _clip_gengxin, _logo_seconds,
                                  _gengxin_seconds, _texts),
                       (), ())

 // The download's progress [done, total]: the bar's fill and the caption that goes with it.
  void OnProgress(int done, int total);

 protected:
  void Start() override;
  void OnDestroy() override;

 private:
  void OnDownloaded();
  void OnVersionAnswer(const std::optional<std::string>& text);
  void LogoEnd();
  void Leave();
  void DownloadFailed(const std::string& error);
  // The error notice, then the end of the run; `why` goes to the debug log first.
  void ShowErrorAndQuit(const std::string& why, const std::string& quit_line);

  platform::rx::CompositeSubscription subs_;
  bool leaving_ = false;
  bool failed_ = false;
};
