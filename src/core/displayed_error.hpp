#pragma once
// An application error as the interface reads it: a command's failure is
// often its own prefix followed by the error's display text ("Failed to save
// scheduled job: Database error: ...").

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz {

template <class T>
Result<T, std::string> displayed(Result<T> result, std::string_view prefix = {}) {
  if (!result.has_value()) return fail(std::string(prefix) + result.error().display());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

}  // namespace qz
