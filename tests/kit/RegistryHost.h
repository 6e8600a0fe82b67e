#pragma once
// A stand-in for the TV host: hands out the input hub and the popup stack through the service
// registry the way the real host does, without loading its template.

#include <string>

#include "frame/IOrrGlobal3.h"
#include "navigation/MultiInputHelper.h"
#include "navigation/PopupManager.h"
#include "platform/Component.h"
#include "platform/Node.h"
#include "platform/Object.h"

namespace test_kit {

class RegistryHost : public platform::ComponentOf<RegistryHost>, public IOrrGlobal3 {
 public:
  platform::Ref<OTTUtils_1_0::MultiInputHelper> mih;
  platform::Ref<OTTUtils_1_0::PopupManager> pm;
  platform::Ref<platform::Node> cursor;
  std::string TypeName() const override { return "RegistryHost"; }
  platform::Object* OrrSet(const std::string&, platform::Object*) override { return nullptr; }
  platform::Object* OrrGet(const std::string& key) override {
    if (key == "MultiInputHelper") return mih.get();
    if (key == "PopupManager") return pm.get();
    if (key == "Cursor") return cursor.get();
    return nullptr;
  }
  platform::Object* OrrDo(const std::string&, platform::Object*, Callback) override { return nullptr; }
};

}  // namespace test_kit
