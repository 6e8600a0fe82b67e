#pragma once
// PendingKeyWrites: key-data saves the service did not take (the network was down, the service
// failed), waiting to be sent again. One entry per account and key — a later save of the key
// replaces the earlier value and moves it to the end — kept in write order in the settings
// store, so they survive a restart and are re-sent in the order the learner made them.
//
// Every entry names the account that made it: the values are that learner's progress and go
// only to that learner's account on the service, whoever else logs in on the TV meanwhile.

#include <boost/describe.hpp>
#include <optional>
#include <string>
#include <vector>

struct PendingWrite {
  std::string key;
  std::string data;
  int account_id = -1;
};
BOOST_DESCRIBE_STRUCT(PendingWrite, (), (key, data, account_id))

class PendingKeyWrites {
 public:
  // The settings key of the queue; not a "key_data:" key, so it is never taken for a copy.
  static constexpr const char* kStoreKey = "key_data_pending";

  // Reads the stored queue on first use after Forget().
  const std::vector<PendingWrite>& Items();
  // The entries of one account, in write order.
  std::vector<PendingWrite> ItemsOf(int account_id);
  std::optional<std::string> Get(int account_id, const std::string& key);
  // Stores the queue at once: each change is one write of the settings store, and one the
  // store refuses (it throws) leaves the queue as it was.
  void Put(int account_id, const std::string& key, const std::string& data);
  // Removes the entry when it still holds `data` (a newer save keeps its entry).
  void Remove(int account_id, const std::string& key, const std::string& data);
  void RemoveKey(int account_id, const std::string& key);
  // Writes the queue as it is held in memory (after the store was emptied).
  void Store();
  // Drops the in-memory queue; the next use reads the store again.
  void Forget();

 private:
  void Load();
  void Write(const std::vector<PendingWrite>& items);
  void Replace(std::vector<PendingWrite> items);
  bool loaded_ = false;
  std::vector<PendingWrite> items_;
};
