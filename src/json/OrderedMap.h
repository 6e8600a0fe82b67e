#pragma once
// A map that iterates in insertion order: JSON objects are read into it so that member order
// survives (the word catalog and the theme lists depend on it). Small maps are searched linearly;
// an index is built once a map grows past a handful of entries.
//
// Add() refuses a key the map already holds (std::invalid_argument); operator[] and Set() insert
// at the end or replace in place, keeping the entry's first position.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace JsonMapper_1_0 {

template <class K, class V>
class OrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> entries) {
    for (const auto& e : entries) Add(e.first, e.second);
  }
  OrderedMap(const OrderedMap& other) : entries_(other.entries_) {}
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      entries_ = other.entries_;
      index_.reset();
    }
    return *this;
  }
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

  // Takes entries whose keys are already known to differ (a reader that checked them as it went);
  // the index is built on the first lookup, as for any map.
  static OrderedMap FromDistinctEntries(std::vector<value_type> entries) {
    OrderedMap map;
    map.entries_ = std::move(entries);
    return map;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  iterator find(const K& key) {
    std::size_t i = IndexOf(key);
    return i == kMissing ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(i);
  }
  const_iterator find(const K& key) const {
    std::size_t i = IndexOf(key);
    return i == kMissing ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(i);
  }
  bool contains(const K& key) const { return IndexOf(key) != kMissing; }

  V& at(const K& key) {
    std::size_t i = IndexOf(key);
    if (i == kMissing) throw std::out_of_range("OrderedMap: key not found");
    return entries_[i].second;
  }
  const V& at(const K& key) const {
    std::size_t i = IndexOf(key);
    if (i == kMissing) throw std::out_of_range("OrderedMap: key not found");
    return entries_[i].second;
  }

  // Inserts a default value at the end when the key is new.
  V& operator[](const K& key) {
    std::size_t i = IndexOf(key);
    if (i != kMissing) return entries_[i].second;
    return *Append(key);
  }

  // Replaces the value of an existing key in place, or appends.
  void Set(const K& key, V value) { (*this)[key] = std::move(value); }

  void Add(K key, V value) {
    V* slot = TryEmplace(std::move(key));
    if (!slot) throw std::invalid_argument("OrderedMap: an entry with the same key already exists");
    *slot = std::move(value);
  }

  // Appends a default value under a new key and returns it; null when the key is already there.
  V* TryEmplace(K key) {
    if (index_) {
      // One hash lookup for both the test and the insertion.
      if (!index_->try_emplace(key, entries_.size()).second) return nullptr;
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)), std::forward_as_tuple());
      return &entries_.back().second;
    }
    if (IndexOf(key) != kMissing) return nullptr;
    return Append(std::move(key));
  }

  bool erase(const K& key) {
    std::size_t i = IndexOf(key);
    if (i == kMissing) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    index_.reset();
    return true;
  }

  void clear() {
    entries_.clear();
    index_.reset();
  }

 private:
  static constexpr std::size_t kMissing = static_cast<std::size_t>(-1);
  static constexpr std::size_t kLinearLimit = 8;

  std::size_t IndexOf(const K& key) const {
    if (entries_.size() <= kLinearLimit) {
      for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == key) return i;
      return kMissing;
    }
    if (!index_) {
      index_ = std::make_unique<std::unordered_map<K, std::size_t>>();
      index_->reserve(entries_.size() * 2);
      for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
    }
    auto it = index_->find(key);
    return it == index_->end() ? kMissing : it->second;
  }

  V* Append(K key) {
    if (index_) index_->emplace(key, entries_.size());
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)), std::forward_as_tuple());
    return &entries_.back().second;
  }

  std::vector<value_type> entries_;
  mutable std::unique_ptr<std::unordered_map<K, std::size_t>> index_;
};

}  // namespace JsonMapper_1_0
