#pragma once
// OnlineWatch: the TV working without the service, and its way back. While offline a short
// notice on the bottom edge of the screen tells the family that the network is missing (the learner
// keeps studying from the packages on the device); meanwhile the service is asked again, at
// growing intervals, until it answers. Then the stored login is resumed, the unsent study
// values go out (CacheHelper sends them after a login) and the menu shows the account again.
//
// It lives for the whole run, on a node of its own that survives scene changes.

#include <string>

#include "platform/App.h"
#include "platform/Component.h"
#include "platform/rx/Subscription.h"

class OnlineWatch : public platform::ComponentOf<OnlineWatch> {
 public:
  static constexpr const char* kNodeName = "OnlineWatch";
  static constexpr const char* kNotice = "网络未连接，正在使用已下载的内容";
  static constexpr double kNoticeSeconds = 8;
  static constexpr float kNoticeWidth = 820, kNoticeHeight = 56;
  static constexpr double kFirstProbe = 5;
  static constexpr double kLongestProbe = 60;

  // Makes the watch once per App; later calls return the same one.
  static OnlineWatch* Ensure(platform::App& app);

  std::string TypeName() const override { return "OnlineWatch"; }

 protected:
  void Start() override;
  void OnDestroy() override;

 private:
  void WentOffline();
  void WentOnline();
  void ScheduleProbe();
  void Probe();

  platform::rx::CompositeSubscription subs_;
  platform::rx::Subscription probe_;
  platform::rx::Subscription notice_timer_;
  double probe_wait_ = kFirstProbe;
  bool offline_ = false;
};
