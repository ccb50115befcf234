#pragma once
// The identity of the running program's code: the GNU build id that the
// linker writes into the executable (a hash of its contents), so that two
// builds share it only when their code is the same.

#include <optional>
#include <string>

namespace qz::platform {

// The build id of the main program (not of a shared library), as lowercase
// hex, or nullopt when the executable carries none. Read once from the
// program headers already mapped in memory; later calls return the same text.
const std::optional<std::string>& executable_build_id();

}  // namespace qz::platform
