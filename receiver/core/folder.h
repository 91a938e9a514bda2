// Emptying the work folders.
#pragma once

#include <string>

namespace receiver {

// Deletes every file below `folder`; sub-folders are emptied the same way and kept. A file
// that cannot be deleted stays, silently. Symbolic links are removed as links, never
// followed. An empty folder text deletes nothing; a missing folder is no error. When
// `remove_folder` is set the folder itself is removed afterwards; failing to do so throws
// std::runtime_error.
void ClearFolder(const std::string& folder, bool remove_folder);

}  // namespace receiver
