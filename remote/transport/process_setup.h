// Process settings a server needs: its descriptor limit and its allocator's policy.
#pragma once

#include <cstddef>

namespace remote {

// Raises the soft RLIMIT_NOFILE to the hard limit: a server holds one descriptor per
// connection, and the distribution's default soft limit (1,024) is far below what the hard
// limit allows. Returns the soft limit now in force.
size_t RaiseFileLimit();

// Keeps freed heap in the process between requests instead of returning it after every large
// one: glibc otherwise shrinks each thread's heap as soon as a request's rows are freed and
// faults the same pages in again for the next (measured as a third of a large fetch's time).
// Blocks of up to 64 MiB come from the heap rather than fresh mappings. Memory goes back to
// the system when modules end (the server calls malloc_trim then). At most two malloc arenas:
// the free top of an arena other than the main one is never returned, so many arenas would
// keep what a crowd of sessions once used. Once per process.
void TuneAllocatorForServing();

}  // namespace remote
