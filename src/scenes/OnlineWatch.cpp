#include "scenes/OnlineWatch.h"

#include <algorithm>

#include "platform/Canvas.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/Node.h"
#include "platform/Text.h"
#include "platform/rx/FrameStreams.h"
#include "scenes/HomeScene.h"
#include "services/CacheHelper.h"
#include "services/ConnectionState.h"
#include "telemetry/TraceHelper.h"

using platform::Ref;

OnlineWatch* OnlineWatch::Ensure(platform::App& app) {
  if (platform::Node* existing = app.FindNode(kNodeName))
    if (auto* watch = existing->GetComponent<OnlineWatch>()) return watch;
  platform::Node* node = app.sceneRoot()->AddChild(kNodeName);
  app.DontDestroyOnLoad(node);
  node->rect().anchorMin = {0, 0};
  node->rect().anchorMax = {1, 1};
  node->rect().sizeDelta = {0, 0};
  // Above the scenes, below the service node's own panels.
  node->AddComponent<platform::Canvas>()->sortingOrder = 900;
  // A slim strip on the screen's bottom edge, below the screens' own key hints and captions
  // (they keep clear of the bottom 60 pixels): the family reads it, the child keeps reading.
  platform::Node* notice = node->AddChild("Notice");
  notice->rect().anchorMin = notice->rect().anchorMax = {0.5f, 0};
  notice->rect().pivot = {0.5f, 0};
  notice->rect().sizeDelta = {kNoticeWidth, kNoticeHeight};
  notice->rect().anchoredPosition = {0, 0};
  notice->AddComponent<platform::Image>()->color = {0.15f, 0.2f, 0.22f, 0.88f};
  platform::Node* label = notice->AddChild("Text");
  label->rect().anchorMin = {0, 0};
  label->rect().anchorMax = {1, 1};
  label->rect().sizeDelta = {0, 0};
  auto* text = label->AddComponent<platform::Text>();
  text->text = kNotice;
  text->fontSize = 38;
  text->color = platform::Color::White();
  notice->SetActive(false);
  return node->AddComponent<OnlineWatch>();
}

void OnlineWatch::Start() {
  Ref<OnlineWatch> self(this);
  subs_.Add(ConnectionState::Changes().Subscribe([self](bool offline) {
    if (!self) return;
    if (offline) self->WentOffline();
    else self->WentOnline();
  }));
}

void OnlineWatch::OnDestroy() {
  subs_.Dispose();
  probe_.Dispose();
  notice_timer_.Dispose();
}

void OnlineWatch::WentOffline() {
  // A repeated offline report changes nothing; otherwise it would show the notice again and put
  // the probe interval back to its start.
  if (offline_) return;
  offline_ = true;
  probe_wait_ = kFirstProbe;
  if (platform::Node* notice = node()->Find("Notice")) {
    notice->SetActive(true);
    Ref<platform::Node> shown(notice);
    // Short, and nothing waits for it: the learner goes on underneath.
    notice_timer_.Dispose();
    notice_timer_ = platform::rx::Timer(kNoticeSeconds).Subscribe([shown](const platform::rx::Unit&) {
      if (shown) shown->SetActive(false);
    });
  }
  ScheduleProbe();
}

void OnlineWatch::WentOnline() {
  if (!offline_) return;
  offline_ = false;
  probe_.Dispose();
  notice_timer_.Dispose();
  if (platform::Node* notice = node()->Find("Notice")) notice->SetActive(false);
  // The service is back: resume the stored login as a start would.
  Credential credential = CacheHelper::GetCredential();
  // With a session token present, or no account stored, there is no login to resume.
  if (CacheHelper::s_session_token || credential.account_id <= 0) return;
  CacheHelper::ReLogin().Subscribe(
      [](int) {
        TraceHelper::Login();
        CacheHelper::GetAccountInfo(2).Subscribe(
            [](const std::shared_ptr<AccountInfo>&) {
              // The home scene is looked up when the answer arrives, not before the requests, as
              // another scene may be open by then.
              platform::App* app = platform::App::Current();
              platform::Node* home = app ? app->FindNode("RootScene") : nullptr;
              if (auto* scene = home ? home->GetComponent<HomeScene>() : nullptr) scene->SyncUnits();
            },
            [](const platform::rx::Error& e) { platform::Log::Warning("OnlineWatch: account info: " + e.message); });
      },
      [](const platform::rx::Error& e) { platform::Log::Error("OnlineWatch: session not resumed: " + e.message); });
}

void OnlineWatch::ScheduleProbe() {
  Ref<OnlineWatch> self(this);
  probe_.Dispose();
  probe_ = platform::rx::Timer(probe_wait_).Subscribe([self](const platform::rx::Unit&) {
    if (self) self->Probe();
  });
  // Doubled after the timer has taken its value, so the waits run 5, 10, 20, 40 and then 60
  // seconds until WentOffline sets the first one again.
  probe_wait_ = std::min(probe_wait_ * 2, kLongestProbe);
}

void OnlineWatch::Probe() {
  if (!offline_) return;
  Ref<OnlineWatch> self(this);
  // Any answer of the service marks the TV online (see WentOnline); a failure waits longer.
  probe_ = CacheHelper::CheckNewVersion().Subscribe({}, [self](const platform::rx::Error&) {
    if (self && self->offline_) self->ScheduleProbe();
  });
}
