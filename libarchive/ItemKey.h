// How an item reader turns the name a caller gives into the keys of the ZIP
// entry map that may hold it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvanelib {

// The keys to try, in this order: the name as given, ASCII-lower-cased and cut
// at its first NUL (a caller who passes a key, or a name in lower case); then,
// when it differs, the name converted and cleaned as the walk converts a name
// the archive stores (its UTF-8 form read as the walk reads a name, then
// ConvertItemName), lower-cased (a caller who passes the name as it stands in
// the archive, drive prefix or "../" included).
std::vector<std::u16string> ItemKeys(std::u16string_view name);

// The same for a name given in UTF-8 (WTF-8 for a key with a lone
// surrogate): as given, decoded, ASCII-lower-cased and cut at its first NUL;
// then its bytes taken as a name the archive stores.
std::vector<std::u16string> ItemKeysUtf8(std::string_view name);

// The key the walk gives the item whose stored name is `stored`: its first
// kItemNameSize bytes, zero-terminated when shorter, as the walk reads them.
std::u16string WalkedKey(const unsigned char* stored);

}  // namespace morvanelib
