#pragma once
// The result of every STRICT inspection step: a value, or a refusal that
// says whether the command could not be inspected (unknown) or was not even
// well formed (malformed).

#include <string>

#include "core/result.hpp"

namespace qz::agents::codex {

enum class StrictRefusalKind { kUnknown, kMalformed };

struct StrictRefusal {
  StrictRefusalKind kind = StrictRefusalKind::kUnknown;
  std::string reason;
  friend bool operator==(const StrictRefusal&, const StrictRefusal&) = default;
};

template <class T>
using StrictOutcome = Result<T, StrictRefusal>;

[[nodiscard]] inline auto strict_unknown(std::string reason) {
  return fail(StrictRefusal{StrictRefusalKind::kUnknown, std::move(reason)});
}
[[nodiscard]] inline auto strict_malformed(std::string reason) {
  return fail(StrictRefusal{StrictRefusalKind::kMalformed, std::move(reason)});
}

}  // namespace qz::agents::codex
