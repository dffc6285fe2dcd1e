// How an item reader turns the name a caller gives into the keys of the ZIP
// entry map that may hold it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanelib {

// A name longer than a key holds, in its two uncut forms: as given
// (ASCII-lower-cased, cut at its first NUL) and taken as a stored name
// (ConvertWholeItemName, lower-cased).
struct WholeName {
  std::u16string given;
  std::u16string stored;

  // Whether the item whose stored name, taken whole as a stored name and
  // lower-cased, is `storedWhole` carries this name.
  bool Matches(std::u16string_view storedWhole) const { return storedWhole == given || storedWhole == stored; }
};

// What a reader looks an item up by.
//
// `keys`, to try in this order: the name as given, ASCII-lower-cased and cut
// at its first NUL (a caller who passes a key, or a name in lower case);
// then, when it differs, the name converted and cleaned as the walk converts
// a name the archive stores (its UTF-8 form read as the walk reads a name,
// then ConvertItemName), lower-cased (a caller who passes the name as it
// stands in the archive, drive prefix or "../" included).
//
// The walk reads only a name's first kItemNameSize bytes, so every stored
// name that begins as a long one does converts to the same key. `whole` is
// set for a name that fills those bytes without a NUL: an item found by its
// converted key must then carry the name whole (an item found by a key given
// as such is that key's, as every key's).
struct ItemName {
  std::vector<std::u16string> keys;
  std::optional<WholeName> whole;

  // The name whole when the item found under keys[which] must carry it.
  const WholeName* WholeFor(size_t which) const { return whole && which > 0 ? &*whole : nullptr; }
};

ItemName ItemKeys(std::u16string_view name);

// The same for a name given in UTF-8 (WTF-8 for a key with a lone
// surrogate): as given, decoded, ASCII-lower-cased and cut at its first NUL;
// then its bytes taken as a name the archive stores.
ItemName ItemKeysUtf8(std::string_view name);

// The key the walk gives the item whose stored name is `stored`: its first
// kItemNameSize bytes, zero-terminated when shorter, as the walk reads them.
std::u16string WalkedKey(const unsigned char* stored);

// A stored name whole (`stored` holds all its bytes), converted and cleaned
// as the walk does, without the cut, and lower-cased: what WholeName holds
// the names it matches against.
std::u16string WholeStoredKey(std::string_view stored);

}  // namespace morvanelib
