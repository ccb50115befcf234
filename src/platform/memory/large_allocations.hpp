#pragma once
// How freed memory goes back to the system.

#include <cstddef>

namespace qz::platform {

// From now on every allocation of at least `threshold` bytes is a mapping of
// its own, unmapped when freed. glibc otherwise raises that threshold after
// each large free (up to 32 MiB), so large IPC bodies and the values decoded
// from them end up in per-thread heaps that keep their pages for good: a
// burst of 16 MiB calls left over a gigabyte resident. Process-wide; call
// once, early in the application's start.
void return_large_allocations_to_system(std::size_t threshold = std::size_t{1} << 20);

}  // namespace qz::platform
