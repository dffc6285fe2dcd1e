// A hash map from a UTF-16 name to a value that remembers insertion order.
//
// Iteration visits keys in the order in which they were first inserted;
// overwriting a key keeps its place. Output written by walking a map is
// therefore the same on every run and every platform. Keys compare code unit
// by code unit, case-sensitively, and end at their first NUL code unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanelib::platform {

template <typename Value>
class NameMap {
 public:
  struct Entry {
    std::u16string key;
    Value value;
  };

  // The value slot of `key`, created with a value-initialised Value when the
  // key is absent. The reference stays valid until the next insertion.
  Value& operator[](std::u16string_view key) {
    key = CutAtNul(key);
    const size_t hash = Hash(key);
    if (Entry* found = FindEntry(key, hash)) return found->value;
    if ((entries_.size() + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    entries_.push_back(Entry{std::u16string(key), Value{}});
    hashes_.push_back(hash);
    PlaceIndex(static_cast<uint32_t>(entries_.size() - 1), hash);
    return entries_.back().value;
  }

  // The value stored under `key`, or null.
  const Value* Find(std::u16string_view key) const {
    key = CutAtNul(key);
    const Entry* found = const_cast<NameMap*>(this)->FindEntry(key, Hash(key));
    return found ? &found->value : nullptr;
  }

  // Destroys every entry and releases the table.
  void RemoveAll() {
    std::vector<Entry>().swap(entries_);
    std::vector<size_t>().swap(hashes_);
    std::vector<uint32_t>().swap(slots_);
  }

  size_t Count() const { return entries_.size(); }

  // Makes room for `count` entries without further growth.
  void Reserve(size_t count) {
    entries_.reserve(count);
    hashes_.reserve(count);
    size_t wanted = 16;
    while (wanted < count * 2) wanted *= 2;
    if (wanted > slots_.size()) Rehash(wanted);
  }

  auto begin() const { return entries_.cbegin(); }
  auto end() const { return entries_.cend(); }

 private:
  static constexpr uint32_t kEmpty = 0;  // slots hold entry index + 1

  static std::u16string_view CutAtNul(std::u16string_view key) {
    const size_t nul = key.find(u'\0');
    return nul == std::u16string_view::npos ? key : key.substr(0, nul);
  }

  static size_t Hash(std::u16string_view key) { return std::hash<std::u16string_view>{}(key); }

  Entry* FindEntry(std::u16string_view key, size_t hash) {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint32_t slot = slots_[i];
      if (slot == kEmpty) return nullptr;
      if (hashes_[slot - 1] == hash && entries_[slot - 1].key == key) return &entries_[slot - 1];
    }
  }

  void PlaceIndex(uint32_t index, size_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = index + 1;
  }

  void Rehash(size_t slotCount) {
    slots_.assign(slotCount, kEmpty);
    for (size_t i = 0; i < entries_.size(); ++i) PlaceIndex(static_cast<uint32_t>(i), hashes_[i]);
  }

  std::vector<Entry> entries_;
  std::vector<size_t> hashes_;   // hash of entries_[i], kept for rehashing
  std::vector<uint32_t> slots_;  // open addressing, power-of-two size, at most half full
};

}  // namespace morvanelib::platform
