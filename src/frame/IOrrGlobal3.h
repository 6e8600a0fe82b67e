#pragma once
// IOrrGlobal3: the host behind the service registry. Values are platform objects; callers cast
// what they get to the type they expect and treat anything else as absent.

#include <functional>
#include <string>

#include "platform/Object.h"

class IOrrGlobal3 {
 public:
  using Callback = std::function<void(platform::Object*)>;
  virtual ~IOrrGlobal3() = default;
  virtual platform::Object* OrrSet(const std::string& key, platform::Object* value) = 0;
  virtual platform::Object* OrrGet(const std::string& key) = 0;
  virtual platform::Object* OrrDo(const std::string& key, platform::Object* arg, Callback cb) = 0;
};
