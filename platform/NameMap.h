// A hash map from a UTF-16 name to a value that remembers insertion order.
//
// Iteration visits keys in the order in which they were first inserted;
// overwriting a key keeps its place. Output written by walking a map is
// therefore the same on every run and every platform. Keys compare code unit
// by code unit, case-sensitively, and end at their first NUL code unit.
//
// Version() changes with every access that may change the map (every
// lookup-or-insert, RemoveAll, a move), so that what was saved from the map
// can be known to be still what it holds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Memory.h"
#include "platform/Text.h"

namespace morvanelib::platform {

template <typename Value>
class NameMap {
 public:
  struct Entry {
    std::u16string_view key;  // stored by the map, valid while the entry is
    Value value;
  };

  NameMap() = default;
  NameMap(NameMap&& other) noexcept { *this = std::move(other); }
  NameMap& operator=(NameMap&& other) noexcept {
    if (this != &other) {
      entries_ = std::exchange(other.entries_, {});
      slots_ = std::exchange(other.slots_, {});
      keyChunks_ = std::exchange(other.keyChunks_, {});
      chunkNext_ = std::exchange(other.chunkNext_, nullptr);
      chunkFree_ = std::exchange(other.chunkFree_, 0);
      lastChunkUnits_ = std::exchange(other.lastChunkUnits_, 0);
      ++version_;
      ++other.version_;
    }
    return *this;
  }
  // Keys live in the map's own storage; a copy would point into another map.
  NameMap(const NameMap&) = delete;
  NameMap& operator=(const NameMap&) = delete;

  // The value slot of `key`, created with a value-initialised Value when the
  // key is absent. The reference stays valid until the next insertion.
  Value& operator[](std::u16string_view key) { return (*this)[Prepare(key)]; }

  // A key cut at its first NUL and hashed, its home slot already requested
  // from memory. Inserting it a little later, after other work, spares the
  // wait for that slot, which dominates insertion into a large map.
  struct PreparedKey {
    std::u16string_view key;
    uint32_t hash = 0;
  };

  PreparedKey Prepare(std::u16string_view key) const { return PrepareNulFree(CutAtNul(key)); }

  // As Prepare for a key known to hold no NUL: the search for one is spared.
  PreparedKey PrepareNulFree(std::u16string_view key) const {
    const uint32_t hash = Hash(key);
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    return {key, hash};
  }

  // As operator[] for a prepared key, whose text must still be alive.
  Value& operator[](const PreparedKey& prepared) { return Insert(prepared, /*stored=*/false); }

  // Room for a key of `units` code units in the map's own key storage, for
  // a caller that decodes a key anyway: decoded there, given to InsertStored
  // (prepared, NUL-free), it is not copied again. Room never moves; room
  // whose key is not inserted, or is already in the map, stays unused.
  char16_t* KeyRoom(size_t units) {
    if (units > chunkFree_) AddChunk(units);
    char16_t* room = chunkNext_;
    chunkNext_ += units;
    chunkFree_ -= units;
    return room;
  }

  // As operator[] for a prepared key whose text lies in room from KeyRoom.
  Value& InsertStored(const PreparedKey& prepared) { return Insert(prepared, /*stored=*/true); }

  // The value stored under `key`, or null.
  const Value* Find(std::u16string_view key) const {
    key = CutAtNul(key);
    const Entry* found = const_cast<NameMap*>(this)->FindEntry(key, Hash(key));
    return found ? &found->value : nullptr;
  }

  // Destroys every entry and releases the table.
  void RemoveAll() {
    decltype(entries_)().swap(entries_);
    Slots().swap(slots_);
    std::vector<LargeBlock>().swap(keyChunks_);
    chunkFree_ = 0;
    lastChunkUnits_ = 0;
    ++version_;
  }

  size_t Count() const { return entries_.size(); }

  // Changes whenever the map may have changed; a value changed through a
  // slot reference kept from an earlier access does not change it.
  uint64_t Version() const { return version_; }

  // Makes room for `count` entries without further growth.
  void Reserve(size_t count) { Reserve(count, count); }

  // Room for `entries` entries without moving them, and a table sized for
  // `likely` of them, which grows as usual past that. Room that entries never
  // fill costs address space only, where a table costs memory in full.
  void Reserve(size_t entries, size_t likely) {
    entries_.reserve(entries);
    size_t wanted = 16;
    while (wanted < likely * 2) wanted *= 2;
    if (wanted > slots_.size()) Rehash(wanted);
  }

  auto begin() const { return entries_.cbegin(); }
  auto end() const { return entries_.cend(); }

 private:
  // A slot holds the key's 32-bit hash in its high half and the entry's
  // index + 1 in its low half (0: empty), so probing compares hashes
  // without touching the entries.
  static uint64_t MakeSlot(uint32_t index, uint32_t hash) { return (uint64_t{hash} << 32) | (index + 1u); }
  static uint32_t SlotHash(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
  static uint32_t SlotIndex(uint64_t slot) { return static_cast<uint32_t>(slot) - 1u; }

  Value& Insert(const PreparedKey& prepared, bool stored) {
    ++version_;  // the caller may store through the slot
    if (Entry* found = FindEntry(prepared.key, prepared.hash)) return found->value;
    if ((entries_.size() + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 16 : slots_.size() * 2);
    entries_.push_back(Entry{stored ? prepared.key : StoreKey(prepared.key), Value{}});
    PlaceIndex(static_cast<uint32_t>(entries_.size() - 1), prepared.hash);
    return entries_.back().value;
  }

  // Keys are copied into large chunks that never move: one allocation for
  // thousands of names instead of one each.
  std::u16string_view StoreKey(std::u16string_view key) {
    if (key.empty()) return {};
    char16_t* stored = KeyRoom(key.size());
    std::copy(key.begin(), key.end(), stored);
    return {stored, key.size()};
  }

  // Each chunk twice the last, up to a limit: few chunks for many keys,
  // little room unused for few.
  void AddChunk(size_t units) {
    const size_t grown = keyChunks_.empty() ? kFirstChunkUnits : std::min(lastChunkUnits_ * 2, kLargestChunkUnits);
    const size_t size = std::max(grown, units);
    keyChunks_.emplace_back(size * sizeof(char16_t));  // left uninitialised: keys fill it
    chunkNext_ = static_cast<char16_t*>(keyChunks_.back().Data());
    chunkFree_ = size;
    lastChunkUnits_ = size;
  }

  static std::u16string_view CutAtNul(std::u16string_view key) {
    return key.substr(0, UnitsBeforeNul(key.data(), key.size()));
  }

  // A multiply-mix hash over 8 bytes at a time, seeded once per process so
  // that names chosen to collide cannot make insertion quadratic.
  static uint32_t Hash(std::u16string_view key) {
    static const uint64_t seed = [] {
      static const char anchor = 0;
      const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&anchor));
      const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      return (address * 0x9E3779B97F4A7C15ull) ^ now;
    }();
    const auto* bytes = reinterpret_cast<const unsigned char*>(key.data());
    size_t left = key.size() * sizeof(char16_t);
    uint64_t h = seed ^ (left * 0xC2B2AE3D27D4EB4Full);
    // Two lanes over 16 bytes at a time: the multiplications of one lane
    // overlap those of the other, which halves the wait on long names.
    uint64_t other = seed * 0x9FB21C651E98DF25ull + left;
    for (; left >= 16; bytes += 16, left -= 16) {
      uint64_t first;
      uint64_t second;
      std::memcpy(&first, bytes, 8);
      std::memcpy(&second, bytes + 8, 8);
      h = (h ^ first) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
      other = (other ^ second) * 0xD6E8FEB86659FD93ull;
      other ^= other >> 32;
    }
    if (left >= 8) {
      uint64_t chunk;
      std::memcpy(&chunk, bytes, 8);
      h = (h ^ chunk) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
      bytes += 8;
      left -= 8;
    }
    h ^= (other << 31) | (other >> 33);
    // Gathered in a register: a short copy through memory followed by a
    // wide load would stall on store forwarding.
    uint64_t tail = 0;
    for (size_t i = 0; i < left; ++i) tail |= uint64_t{bytes[i]} << (8 * i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  Entry* FindEntry(std::u16string_view key, uint32_t hash) {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint64_t slot = slots_[i];
      if (slot == kEmpty) return nullptr;
      if (SlotHash(slot) == hash && entries_[SlotIndex(slot)].key == key) return &entries_[SlotIndex(slot)];
    }
  }

  void PlaceIndex(uint32_t index, uint32_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = MakeSlot(index, hash);
  }

  void Rehash(size_t slotCount) {
    Slots old(slotCount, kEmpty);
    old.swap(slots_);
    for (const uint64_t slot : old) {
      if (slot != kEmpty) PlaceIndex(SlotIndex(slot), SlotHash(slot));
    }
  }

  static constexpr uint64_t kEmpty = 0;
  static constexpr size_t kFirstChunkUnits = 32 * 1024;
  static constexpr size_t kLargestChunkUnits = 1024 * 1024;

  using Slots = std::vector<uint64_t, LargeAllocator<uint64_t>>;

  std::vector<Entry, LargeAllocator<Entry>> entries_;
  Slots slots_;  // open addressing, power-of-two size, at most half full
  std::vector<LargeBlock> keyChunks_;
  char16_t* chunkNext_ = nullptr;
  size_t chunkFree_ = 0;
  size_t lastChunkUnits_ = 0;
  uint64_t version_ = 0;
};

// Fills a map a few pairs behind its caller: each SetNext stores the pair
// given kLag pairs before, so the slot of every key is fetched from memory
// while the caller reads the next ones. Pairs are stored in the order given.
// Finish stores those still pending; until then the map lacks them.
template <typename Value>
class NameMapFiller {
 public:
  explicit NameMapFiller(NameMap<Value>& map) : map_(map) {}

  // The buffer for the next key: fill it, then give its value to SetNext.
  std::u16string& NextKey() { return ring_[next_].text; }

  void SetNext(const Value& value) {
    ring_[next_].stored = false;
    SetNextPrepared(map_.Prepare(ring_[next_].text), value);
  }

  // Room in the map's key storage for the next key (NameMap::KeyRoom),
  // given with SetNextStored instead of filling NextKey.
  char16_t* NextKeyRoom(size_t units) { return map_.KeyRoom(units); }

  // The next pair with its key, NUL-free, in room from NextKeyRoom.
  void SetNextStored(std::u16string_view key, const Value& value) {
    ring_[next_].stored = true;
    SetNextPrepared(map_.PrepareNulFree(key), value);
  }

  void Set(std::u16string_view key, const Value& value) {
    NextKey().assign(key);
    SetNext(value);
  }

  void Finish() {
    for (; pending_ > 0; --pending_) Store(ring_[(next_ + kRing - pending_) % kRing]);
  }

 private:
  void SetNextPrepared(const typename NameMap<Value>::PreparedKey& key, const Value& value) {
    Pending& newest = ring_[next_];
    newest.key = key;
    newest.value = value;
    next_ = (next_ + 1) % kRing;
    if (pending_ == kLag) {
      // The slot after the newest holds the oldest pending pair.
      Store(ring_[next_]);
    } else {
      ++pending_;
    }
  }

  static constexpr size_t kLag = 8;
  static constexpr size_t kRing = kLag + 1;  // the pending pairs and the one being filled

  struct Pending {
    std::u16string text;
    typename NameMap<Value>::PreparedKey key;
    Value value{};
    bool stored = false;  // the key lies in the map's key storage already
  };

  void Store(const Pending& pair) {
    if (pair.stored) {
      map_.InsertStored(pair.key) = pair.value;
    } else {
      map_[pair.key] = pair.value;
    }
  }

  NameMap<Value>& map_;
  Pending ring_[kRing];
  size_t next_ = 0;     // the slot NextKey fills
  size_t pending_ = 0;  // pairs given but not yet stored
};

}  // namespace morvanelib::platform
