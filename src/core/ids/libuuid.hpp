#pragma once
// The libuuid entry points the core uses, resolved from the shared library at
// first use instead of at exec: nothing needs a UUID before the first command
// is answered, and the helper modes that agent CLIs exec per tool call never
// need one.
//
// Include only where the functions are called: it brings in uuid/uuid.h.

#include <uuid/uuid.h>

namespace qz::ids {

struct LibUuid {
  decltype(&uuid_generate_random) generate_random = nullptr;
  decltype(&uuid_unparse_lower) unparse_lower = nullptr;
};

// The entry points, loaded once for the life of the process (thread-safe).
// libuuid is a dependency of the installation, as it was when the program
// linked it: a missing library or entry point is a panic naming it.
const LibUuid& libuuid();

}  // namespace qz::ids
