/*
 * Forwards static requests to the host on the service node and turns exceptions into a log entry
 * and null. Awake adopts the first instance and finds its host; Host throws when either is absent,
 * and the three request methods catch that. The static instance reference and flag are shared by
 * all copies, and OnDestroy resets them so that a later instance can be adopted.
 */
#include "frame/OrrGlobal3.h"

#include "platform/App.h"
#include "platform/Log.h"
#include "platform/Node.h"

using platform::Log;
using platform::Object;

OrrGlobal3* OrrGlobal3::GetInstance() {
  if (OrrGlobal3* live = s_instance.get()) return live;
  // The flag is true before an adoption and again after OnDestroy, so both cases throw; the
  // warning is for a null reference with the flag still false.
  if (s_first_create) throw std::runtime_error("OrrGlobal3 is required to be added manually to the scene.");
  Log::Warning("OrrGlobal3 is used after a predecessor has been destroyed.");
  return s_instance.get();
}

namespace {
IOrrGlobal3& Host() {
  OrrGlobal3* instance = OrrGlobal3::GetInstance();
  if (!instance) throw std::runtime_error("OrrGlobal3: the registry instance is gone");
  IOrrGlobal3* host = instance->host();
  if (!host) throw std::runtime_error("OrrGlobal3: no host implementing IOrrGlobal3 on the service node");
  return *host;
}
}  // namespace

Object* OrrGlobal3::OrrSet(const std::string& key, Object* value) {
  try {
    return Host().OrrSet(key, value);
  } catch (const std::exception& e) {
    Log::Error(std::string("OrrGlobal3.OrrSet(") + key + "): " + e.what());
  }
  return nullptr;
}

Object* OrrGlobal3::OrrGet(const std::string& key) {
  try {
    return Host().OrrGet(key);
  } catch (const std::exception& e) {
    Log::Error(std::string("OrrGlobal3.OrrGet(") + key + "): " + e.what());
  }
  return nullptr;
}

Object* OrrGlobal3::OrrDo(const std::string& key, Object* arg, IOrrGlobal3::Callback cb) {
  try {
    return Host().OrrDo(key, arg, cb);
  } catch (const std::exception& e) {
    Log::Error(std::string("OrrGlobal3.OrrDo(") + key + "): " + e.what());
  }
  // The host was given a copy of cb, so it can still be called here.
  if (cb) cb(nullptr);
  return nullptr;
}

void OrrGlobal3::Awake() {
  if (!s_instance && s_first_create) {
    s_first_create = false;
    s_instance = this;
    if (platform::App* app = node()->app()) app->DontDestroyOnLoad(node());
    // A service node without a child has no host; every request then logs an error.
    if (node()->childCount() > 0) {
      platform::Node* first = node()->GetChild(0);
      if (auto* host = first->GetComponent<IOrrGlobal3>()) {
        // The raw pointer cannot tell when the host is destroyed; the reference to the same object
        // can, and host() checks it.
        _global = host;
        _global_ref = platform::Ref<Object>(dynamic_cast<Object*>(host));
      }
    }
    if (!_global) Log::Error("OrrGlobal3: no IOrrGlobal3 host on the first child of " + node()->Path());
    return;
  }
  if (s_instance.get() != this) {
    Log::Warning("An instance of OrrGlobal3 exists, this one will be destroyed.");
    if (platform::App* app = node()->app()) app->Destroy(node());
  }
}

void OrrGlobal3::OnDestroy() {
  // A duplicate that is destroyed must not clear the adopted instance.
  if (s_instance.get() == this) {
    s_instance = nullptr;
    s_first_create = true;
  }
}
