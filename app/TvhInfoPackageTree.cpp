/*
 * Turns command-line paths into a list of FoundPackage records. A Finder takes each path through
 * Given: a file is added directly, a directory is walked, and anything else is recorded with a
 * problem string. Add drops a repeat first by its path, then by the (device, file) identity the
 * file system reports, so two paths to one file count once; the size is 0 when there is no
 * identity. FindPackages feeds every path to one Finder and takes its list once at the end.
 */
#include "app/TvhInfoPackageTree.h"

#include <optional>
#include <set>
#include <utility>

#include "app/TvhInfoFormat.h"
#include "platform/DirectoryListing.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace tvhinfo {
namespace {

using morvanelib::platform::PathKind;

class Finder {
 public:
  void Given(const std::u16string& path) {
    switch (morvanelib::platform::KindOfPath(path)) {
      case PathKind::File:
        Add(path);
        return;
      case PathKind::Directory:
        Walk(path);
        return;
      case PathKind::Missing:
        // Missing paths get their own reason; any other kind leaves the switch and gets the shared
        // reason below.
        found_.push_back({path, 0, "no such file or directory"});
        return;
      case PathKind::Other:
        break;
    }
    found_.push_back({path, 0, "not a regular file or directory"});
  }

  // Moves the list out, so a second call would return the moved-from vector; call it once.
  std::vector<FoundPackage> Take() { return std::move(found_); }

 private:
  // Depth first, each directory's entries in name order, a subdirectory's
  // where its name falls (as `find | sort` lists them), with a stack of its
  // own rather than recursion: a deep tree takes memory, never the call
  // stack.
  void Walk(const std::u16string& top) {
    struct Level {
      std::u16string directory;
      std::vector<morvanelib::platform::DirectoryEntry> entries;
      size_t next = 0;
    };
    std::vector<Level> levels;
    const auto enter = [&](const std::u16string& directory) {
      Level level{directory, {}, 0};
      morvanelib::platform::OpenError error;
      // Each directory is listed in full before its level is pushed; the walk then steps through
      // that list with `next`.
      if (!morvanelib::platform::ListDirectory(directory, level.entries, &error)) {
        // A directory that cannot be listed is recorded as a found entry with its reason and never
        // pushed, so the walk goes on with its siblings.
        found_.push_back({directory, 0, "cannot list the directory: " + OpenFailureReason(error)});
        return;
      }
      levels.push_back(std::move(level));
    };
    enter(top);
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next == level.entries.size()) {
        levels.pop_back();
        continue;
      }
      // next is advanced before a child level is pushed, so when the child is popped the parent
      // resumes at the entry after it; the loop takes levels.back() afresh each turn, which is why
      // the stale `level` is never read again.
      const morvanelib::platform::DirectoryEntry& entry = level.entries[level.next++];
      const std::u16string path = morvanelib::platform::JoinPath(level.directory, entry.name);
      if (entry.kind == PathKind::File && LooksLikePackage(entry.name)) Add(path);
      if (entry.kind == PathKind::Directory) enter(path);  // `level` goes stale here
    }
  }

  void Add(const std::u16string& path) {
    // The path check comes first; when the file cannot be identified, only the path guards against
    // a repeat.
    if (!paths_.insert(path).second) return;
    const std::optional<morvanelib::platform::FileIdentity> identity =
        morvanelib::platform::SystemFileSystem().Identify(path);
    if (identity && !files_.insert({identity->device, identity->file}).second) return;
    found_.push_back({path, identity ? identity->size : 0, {}});
  }

  std::vector<FoundPackage> found_;
  std::set<std::u16string> paths_;
  std::set<std::pair<uint64_t, uint64_t>> files_;
};

}  // namespace

bool LooksLikePackage(std::u16string_view name) {
  constexpr std::u16string_view kExtension = u".zip";
  // The name must be longer than ".zip", so a file named just ".zip" is not taken; "A.ZIP" ends in
  // ".ZIP", which is lowered to ".zip" and taken.
  if (name.size() <= kExtension.size()) return false;
  std::u16string end(name.substr(name.size() - kExtension.size()));
  morvanelib::platform::AsciiLowerCase(end);
  return end == kExtension;
}

std::vector<FoundPackage> FindPackages(const std::vector<std::u16string>& paths) {
  Finder finder;
  for (const std::u16string& path : paths) finder.Given(path);
  return finder.Take();
}

}  // namespace tvhinfo
