#pragma once
// Data folders a program must refuse: one another local user made (with her own key file or
// store in it), or one others may write into. Each case prepares an existing, empty-or-planted
// folder and names the words the refusal must use. Handing a folder to another user takes root:
// those cases are asked for apart, and a test run by anyone else skips them, saying why.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace test_kit {

struct UnsafePlace {
  const char* name;
  void (*make)(const std::string& dir);
  const char* why;  // in the message
  bool needs_root;
};

// The uid of "nobody": someone who is not the user running the test.
constexpr uid_t kOtherUser = 65534;

inline void PlantKeyFile(const std::string& dir, mode_t mode, bool others) {
  const std::string key = dir + "/settings.db.key";
  std::ofstream(key, std::ios::binary) << std::string(32, 'k');
  ::chmod(key.c_str(), mode);
  if (others && ::chown(key.c_str(), kOtherUser, kOtherUser) != 0) return;
}

inline void PlantStore(const std::string& dir, mode_t mode, bool others) {
  const std::string store = dir + "/settings.db";
  std::ofstream(store).flush();
  ::chmod(store.c_str(), mode);
  if (others && ::chown(store.c_str(), kOtherUser, kOtherUser) != 0) return;
}

inline const std::vector<UnsafePlace>& AllUnsafePlaces() {
  static const std::vector<UnsafePlace> places = {
      {"a folder another user made, with her key file",
       [](const std::string& d) {
         PlantKeyFile(d, 0600, true);
         if (::chown(d.c_str(), kOtherUser, kOtherUser) != 0) return;
         ::chmod(d.c_str(), 0777);
       },
       "belongs to another user (uid 65534)", true},
      {"a folder another user made, closed to others",
       [](const std::string& d) {
         if (::chown(d.c_str(), kOtherUser, kOtherUser) != 0) return;
       },
       "belongs to another user (uid 65534)", true},
      {"the user's folder, writable by everyone", [](const std::string& d) { ::chmod(d.c_str(), 0777); },
       "is open to other users (mode 0777)", false},
      {"the user's folder, writable by everyone but sticky", [](const std::string& d) { ::chmod(d.c_str(), 01777); },
       "is open to other users (mode 1777)", false},
      {"the user's folder, writable by its group", [](const std::string& d) { ::chmod(d.c_str(), 0770); },
       "is open to other users (mode 0770)", false},
      {"a key file of another user", [](const std::string& d) { PlantKeyFile(d, 0600, true); },
       "belongs to another user (uid 65534)", true},
      {"a key file others may read", [](const std::string& d) { PlantKeyFile(d, 0644, false); },
       "is open to other users (mode 0644)", false},
      {"a store of another user", [](const std::string& d) { PlantStore(d, 0600, true); },
       "belongs to another user (uid 65534)", true},
      {"a store others may write", [](const std::string& d) { PlantStore(d, 0666, false); },
       "is open to other users (mode 0666)", false},
  };
  return places;
}

// Who made the folder or the file in it.
enum class Maker { TheUser, AnotherUser };

inline std::vector<UnsafePlace> UnsafePlaces(Maker maker) {
  std::vector<UnsafePlace> out;
  for (const auto& p : AllUnsafePlaces())
    if (p.needs_root == (maker == Maker::AnotherUser)) out.push_back(p);
  return out;
}

// "" where folders can be handed to another user, else why not.
inline std::string CannotActAsAnotherUser() {
  return ::geteuid() == 0 ? "" : "not root, so no folder or file can be handed to another user";
}

}  // namespace test_kit
