/*
 * Keeps the unsent values as one JSON text in the settings store, with a list in memory that the
 * first access reads and later ones reuse. A change edits a copy of that list, writes it out and
 * only then swaps it in, so a write that throws leaves the list as it was. Account and key
 * together identify an entry, and one learner's calls never touch another's.
 */
#include "services/PendingKeyWrites.h"

#include <algorithm>

#include "json/JsonMapper.h"
#include "platform/Log.h"
#include "platform/SettingsStore.h"
#include "services/CacheHelper.h"

using JsonMapper_1_0::JsonMapper;

void PendingKeyWrites::Load() {
  if (loaded_) return;
  // Set before parsing, so unreadable text is logged once and the queue then counts as empty; the
  // stored text stays until the next write.
  loaded_ = true;
  items_.clear();
  auto& store = platform::SettingsStore::Instance();
  auto text = store.GetString(kStoreKey);
  if (!text || text->empty()) return;
  try {
    items_ = JsonMapper::ToObject<std::vector<PendingWrite>>(*text);
  } catch (const std::exception& e) {
    platform::Log::Error(std::string("PendingKeyWrites: unreadable queue dropped: ") + e.what());
    return;
  }
  // Entries written before they named their account were made by the learner whose
  // credential is stored: earlier builds dropped the queue whenever that learner left.
  if (std::none_of(items_.begin(), items_.end(), [](const PendingWrite& w) { return w.account_id <= 0; })) return;
  const int stored = static_cast<int>(store.GetInt(CacheHelper::kAccountIdKey).value_or(-1));
  // With account 7 stored, an entry with account 0 becomes 7 and one with 12 keeps it; with none
  // stored, -1 is assigned and the entry is erased below.
  for (auto& w : items_)
    if (w.account_id <= 0) w.account_id = stored;
  const auto before = items_.size();
  std::erase_if(items_, [](const PendingWrite& w) { return w.account_id <= 0; });
  if (items_.size() != before)
    platform::Log::Warning("PendingKeyWrites: " + std::to_string(before - items_.size()) +
                           " unsent values of no known account dropped");
  // Written back at once, so a later load cannot give these entries to a different stored account.
  Store();
}

const std::vector<PendingWrite>& PendingKeyWrites::Items() {
  Load();
  return items_;
}

std::vector<PendingWrite> PendingKeyWrites::ItemsOf(int account_id) {
  Load();
  std::vector<PendingWrite> out;
  for (const auto& w : items_)
    if (w.account_id == account_id) out.push_back(w);
  return out;
}

std::optional<std::string> PendingKeyWrites::Get(int account_id, const std::string& key) {
  Load();
  for (const auto& w : items_)
    if (w.account_id == account_id && w.key == key) return w.data;
  return std::nullopt;
}

void PendingKeyWrites::Put(int account_id, const std::string& key, const std::string& data) {
  Load();
  auto next = items_;
  // Erasing before appending keeps one entry per key and moves it to the end: a, b becomes b, a
  // after a new value for a.
  std::erase_if(next, [&](const PendingWrite& w) { return w.account_id == account_id && w.key == key; });
  next.push_back({key, data, account_id});
  Replace(std::move(next));
}

// The value must match too: if "2" replaced "1" meanwhile, removing "1" leaves "2" waiting.
void PendingKeyWrites::Remove(int account_id, const std::string& key, const std::string& data) {
  Load();
  auto next = items_;
  std::erase_if(next, [&](const PendingWrite& w) {
    return w.account_id == account_id && w.key == key && w.data == data;
  });
  if (next.size() != items_.size()) Replace(std::move(next));
}

void PendingKeyWrites::RemoveKey(int account_id, const std::string& key) {
  Load();
  auto next = items_;
  std::erase_if(next, [&](const PendingWrite& w) { return w.account_id == account_id && w.key == key; });
  if (next.size() != items_.size()) Replace(std::move(next));
}

void PendingKeyWrites::Store() { Write(items_); }

void PendingKeyWrites::Write(const std::vector<PendingWrite>& items) {
  loaded_ = true;
  auto& store = platform::SettingsStore::Instance();
  if (items.empty()) store.DeleteKey(kStoreKey);
  else store.SetString(kStoreKey, JsonMapper::ToJson(items));
}

void PendingKeyWrites::Replace(std::vector<PendingWrite> items) {
  // Stored first: a queue the store refuses is not taken for one that waits.
  Write(items);
  items_ = std::move(items);
}

// Clears memory only; the next access reads the stored queue again.
void PendingKeyWrites::Forget() {
  loaded_ = false;
  items_.clear();
}
