#pragma once
// Shared by the ledger's write files.

#include <cstdint>
#include <string_view>

#include "core/app_error.hpp"

namespace qz::merge_integration::merge_integration_store_detail {

[[nodiscard]] AppError run_not_found(std::string_view run_id);
[[nodiscard]] AppError compare_and_swap_failed(std::string_view run_id, std::int64_t expected, std::int64_t stored);

}  // namespace qz::merge_integration::merge_integration_store_detail
