#pragma once
// The result of a step run on the blocking pool, with a failure of the pool's
// task itself read as "{what} task failed: {cause}".

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/runtime/blocking_pool.hpp"

namespace qz::orchestration::managed {

template <class T>
Result<T, std::string> joined(Result<Result<T, std::string>, rt::JoinError> done, std::string_view what) {
  if (!done.has_value()) return fail(fmt::format("{} task failed: {}", what, done.error().display()));
  return std::move(*done);
}

}  // namespace qz::orchestration::managed
