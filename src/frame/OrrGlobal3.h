#pragma once
// OrrGlobal3: the static registry through which every scene reaches the services of the
// persistent service node (input hub, popup stack, cursor, error notice). It knows no service
// itself: every request goes to the host (an IOrrGlobal3) on its node's first child. The first
// instance created adopts itself and persists; later copies destroy themselves.

#include <stdexcept>
#include <string>

#include "frame/IOrrGlobal3.h"
#include "platform/Component.h"

class OrrGlobal3 : public platform::ComponentOf<OrrGlobal3> {
 public:
  static inline bool s_first_create = true;
  static inline platform::Ref<OrrGlobal3> s_instance;
  platform::Ref<platform::Object> _global_ref;  // liveness of _global
  IOrrGlobal3* _global = nullptr;

  OrrGlobal3() = default;
  OrrGlobal3(const OrrGlobal3& other) : ComponentOf(other) {}
  std::string TypeName() const override { return "OrrGlobal3"; }

  // The adopted instance. Throws when none was ever adopted; after the adopted one is gone,
  // logs a warning and returns the stale (null) reference.
  static OrrGlobal3* GetInstance();
  // Never throw: failures are logged at error level and read as null; OrrDo then still calls
  // `cb` with null, so a caller waiting for the callback always gets it.
  static platform::Object* OrrSet(const std::string& key, platform::Object* value);
  static platform::Object* OrrGet(const std::string& key);
  static platform::Object* OrrDo(const std::string& key, platform::Object* arg, IOrrGlobal3::Callback cb = {});

  // The host this instance forwards to, or null.
  IOrrGlobal3* host() const { return _global_ref ? _global : nullptr; }

  BOOST_DESCRIBE_CLASS(OrrGlobal3, (), (), (), ())

 protected:
  void Awake() override;
  void OnDestroy() override;
};
