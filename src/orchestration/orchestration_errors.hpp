#pragma once
// Orchestration failures: the DatabaseError of AppError with one finished
// text. A request that breaks a rule of the engine reads "Invalid
// orchestration request: <message>" and carries the invalid-request kind, so
// callers that treat a refused rule differently from a storage failure (the
// absence of a positive proof, for instance) decide by the kind, never by
// the text.

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace qz::orchestration {

inline constexpr std::string_view kInvalidOrchestrationRequestPrefix = "Invalid orchestration request: ";

// "Invalid orchestration request: " + message, of the invalid-request kind.
[[nodiscard]] AppError invalid_orchestration_request(std::string_view message);

// Whether `error` is a refused orchestration rule (by its kind).
[[nodiscard]] bool is_invalid_orchestration_request(const AppError& error);

}  // namespace qz::orchestration
