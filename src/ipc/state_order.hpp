#pragma once
// The registration order of managed state, from what each entry needs.
//
// Each entry comes after every entry it needs; what the context gives
// (`given`, e.g. the main database) is there before the first. Among the
// entries free to go next, those named in `leading` go first, in that order
// (the list also chains them: each of its entries comes after the one before
// it); the others keep the order they came in. So the result is the same on
// every start.
//
// A need that no entry provides and the context does not give, a cycle of
// needs, a type registered twice, or a leading name nobody registers is a
// programming error: the start ends with a panic naming both ends.

#include <span>
#include <string_view>
#include <vector>

#include "ipc/subsystem.hpp"

namespace qz::ipc {

[[nodiscard]] std::vector<StateEntry> order_by_needs(std::vector<StateEntry> entries,
                                                     std::span<const std::string_view> given,
                                                     std::span<const std::string_view> leading);

}  // namespace qz::ipc
