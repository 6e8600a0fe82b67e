#include "services/PendingKeyWrites.h"

#include <algorithm>

#include "json/JsonMapper.h"
#include "platform/Log.h"
#include "platform/SettingsStore.h"

using JsonMapper_1_0::JsonMapper;

void PendingKeyWrites::Load() {
  if (loaded_) return;
  loaded_ = true;
  items_.clear();
  auto text = platform::SettingsStore::Instance().GetString(kStoreKey);
  if (!text || text->empty()) return;
  try {
    items_ = JsonMapper::ToObject<std::vector<PendingWrite>>(*text);
  } catch (const std::exception& e) {
    platform::Log::Error(std::string("PendingKeyWrites: unreadable queue dropped: ") + e.what());
  }
}

const std::vector<PendingWrite>& PendingKeyWrites::Items() {
  Load();
  return items_;
}

std::optional<std::string> PendingKeyWrites::Get(const std::string& key) {
  Load();
  for (const auto& w : items_)
    if (w.key == key) return w.data;
  return std::nullopt;
}

void PendingKeyWrites::Put(const std::string& key, const std::string& data) {
  Load();
  std::erase_if(items_, [&](const PendingWrite& w) { return w.key == key; });
  items_.push_back({key, data});
  Store();
}

void PendingKeyWrites::Remove(const std::string& key, const std::string& data) {
  Load();
  auto before = items_.size();
  std::erase_if(items_, [&](const PendingWrite& w) { return w.key == key && w.data == data; });
  if (items_.size() != before) Store();
}

void PendingKeyWrites::RemoveKey(const std::string& key) {
  Load();
  auto before = items_.size();
  std::erase_if(items_, [&](const PendingWrite& w) { return w.key == key; });
  if (items_.size() != before) Store();
}

void PendingKeyWrites::Store() {
  loaded_ = true;
  auto& store = platform::SettingsStore::Instance();
  if (items_.empty()) store.DeleteKey(kStoreKey);
  else store.SetString(kStoreKey, JsonMapper::ToJson(items_));
}

void PendingKeyWrites::Forget() {
  loaded_ = false;
  items_.clear();
}
