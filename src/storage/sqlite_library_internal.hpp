#pragma once
// Process-wide SQLite settings, applied once before the first connection of
// the process opens (SQLite accepts them only before it initialises). Every
// place in this library that opens a connection calls this first.
//
// Turned off: SQLite's count of its own allocations (the memory statistics
// and the soft heap limit read it; nothing here reads either). The count
// takes a process-wide mutex around every allocation, and loading the main
// database's schema alone allocates many thousands of times.

namespace qz::storage {

void configure_sqlite_library();

}  // namespace qz::storage
