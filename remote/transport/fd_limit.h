// Descriptor limit of the process: a server holds one descriptor per connection, and the
// distribution's default soft limit (1,024) is far below what the hard limit allows.
#pragma once

#include <cstddef>

namespace remote {

// Raises the soft RLIMIT_NOFILE to the hard limit (once per process; later calls only report).
// Returns the soft limit now in force.
size_t RaiseFileLimit();

}  // namespace remote
