#pragma once
// The subsystems of the product: every descriptor a library exports through a
// file named <name>_subsystem.cpp (found by the build; the definition is
// generated). Ordered by name: the orders that matter come from the state
// entries' needs and lib's lists of setup and exit steps.

#include <vector>

#include "ipc/subsystem.hpp"

namespace qz::lib {

[[nodiscard]] std::vector<ipc::Subsystem> product_subsystems();

}  // namespace qz::lib
