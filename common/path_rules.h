// Where a path really leads, for rules about the files a server may write on a client's behalf.
#pragma once

#include <filesystem>
#include <string>

namespace common {

// The real location of `path`, following every symbolic link (also a dangling one, as writing
// through it would) and every "..". Its parent folder must exist. Empty when it cannot be
// resolved.
std::filesystem::path ResolvedLocation(const std::filesystem::path& path);

// True when `path` (already resolved) lies below the folder `root` (resolved here).
bool IsBelowFolder(const std::filesystem::path& path, const std::string& root);

}  // namespace common
