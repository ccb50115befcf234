#pragma once
// Event types that may be appended to a run from outside the engine: only
// the custom.* namespace, whose dot-separated segments are non-empty and use
// ASCII letters, digits, "_" and "-". Every other name is the engine's own.
// Pure.

#include <string_view>

#include "core/result.hpp"

namespace qz::orchestration {

// The invalid requests "eventType must use the custom.* namespace;
// control-plane event names are reserved" and "eventType must contain
// non-empty custom.* segments using only ASCII letters, digits, _ or -".
Result<void> validate_custom_event_type(std::string_view event_type);

}  // namespace qz::orchestration
