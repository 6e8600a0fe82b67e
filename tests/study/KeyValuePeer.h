#pragma once
// A scripted key-value service for the study screens with somebody logged in: every read is
// answered empty unless the test refuses its key, every write is recorded, and the answer for one
// key can be held back until the test lets it go, so a screen can be hidden while the store is
// still answering. It presents the reference service's own certificate (a tavi-service is started
// once per test program for its TLS files), so the client verifies it as it verifies the service.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace services_test {
class ScriptedPeer;
}

namespace study_test {

class KeyValuePeer {
 public:
  // Starts serving and points the client's store at it, logged in with a made-up session.
  KeyValuePeer();
  ~KeyValuePeer();

  void Hold(const std::string& key);
  void Release();
  // Reads of `key` are answered 403, which the client takes as a failed read.
  void Refuse(const std::string& key);
  // Keys read so far, in the order the answers went out.
  std::vector<std::string> Answered();
  std::vector<std::pair<std::string, std::string>> Writes();

 private:
  std::unique_ptr<services_test::ScriptedPeer> peer_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::string held_;
  std::set<std::string> refused_;
  std::vector<std::string> answered_;
  std::vector<std::pair<std::string, std::string>> writes_;
};

}  // namespace study_test
