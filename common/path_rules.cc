/*
 * Resolves a path by following symbolic links one step at a time, and checks element by element
 * whether a resolved path lies strictly inside a root folder.
 */
#include "common/path_rules.h"

namespace common {

namespace fs = std::filesystem;

fs::path ResolvedLocation(const fs::path& path) {
  std::error_code ec;
  fs::path full = path;
  // Each pass canonicalizes the existing parent and follows one link, so a relative target
  // resolves against the real parent. Forty passes bound a link cycle, which yields empty, as does
  // a final "." or "..".
  for (int hops = 0; hops < 40; ++hops) {
    fs::path parent = full.parent_path();
    if (parent.empty()) parent = ".";
    fs::path real_parent = fs::canonical(parent, ec);
    if (ec) return {};
    fs::path name = full.filename();
    if (name.empty() || name == "." || name == "..") return {};
    full = real_parent / name;
    if (!fs::is_symlink(fs::symlink_status(full, ec))) return full;
    fs::path target = fs::read_symlink(full, ec);
    if (ec) return {};
    full = target.is_absolute() ? target : real_parent / target;
  }
  return {};
}

bool IsBelowFolder(const fs::path& path, const std::string& root) {
  std::error_code ec;
  fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec || real_root.empty()) return false;
  auto r = real_root.begin();
  auto p = path.begin();
  // The comparison is by element: root /srv/data/ holds /srv/data/x, but neither /srv/database nor
  // /srv/data itself.
  for (; r != real_root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing "/" of a folder
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

}  // namespace common
