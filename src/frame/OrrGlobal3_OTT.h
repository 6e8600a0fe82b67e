#pragma once
// OrrGlobal3_OTT: the registry's host for the television frame. It hands out the input hub, the
// popup stack, the panel container and the cursor node by name, shows the 3-second error notice
// on request and disables every UI event system but the input hub's own.

#include <functional>

#include "frame/IOrrGlobal3.h"
#include "navigation/MultiInputHelper.h"
#include "navigation/PopupManager.h"
#include "platform/Component.h"
#include "platform/Node.h"

class OrrGlobal3_OTT : public platform::ComponentOf<OrrGlobal3_OTT>, public IOrrGlobal3 {
 public:
  // How long the error notice stays up.
  static constexpr double kErrorSeconds = 3;

  platform::Ref<OTTUtils_1_0::MultiInputHelper> _mih;
  platform::Ref<OTTUtils_1_0::PopupManager> _pm;
  platform::Ref<platform::Node> _popups;

  // Back presses are counted in consecutive windows of this many seconds of frame time; a
  // window with more than kForceQuitPresses - 1 of them ends the run kForceQuitDelay later.
  static constexpr double kForceQuitWindow = 3;
  static constexpr int kForceQuitPresses = 5;
  static constexpr double kForceQuitDelay = 1;

  // Replaces the force-quit watch that Start runs before "Reset" (tests). Null: the real watch.
  static inline std::function<void(OrrGlobal3_OTT&)> s_start_force_quit_watch;
  // Hands this build's tag, version, channel and device class to the service calls and the
  // traces. The host does it when it starts; tavi does it for every run, with or without a host.
  static void DescribeBuild();

  std::string TypeName() const override { return "OrrGlobal3_OTT"; }

  platform::Object* OrrSet(const std::string& key, platform::Object* value) override;
  platform::Object* OrrGet(const std::string& key) override;
  platform::Object* OrrDo(const std::string& key, platform::Object* arg, Callback cb) override;

  // Disables every UI event system in the loaded scenes except the input hub's.
  void Reset();
  void ShowError(Callback cb);
  // Rapid Back presses end the application whatever the screens do with them: the run is
  // traced as "force_quit", the traces are flushed, and a second later the App quits. Ends with
  // this node.
  void StartForceQuitWatch();

  BOOST_DESCRIBE_CLASS(OrrGlobal3_OTT, (), (_mih, _pm, _popups), (), ())

 protected:
  void Start() override;
};
