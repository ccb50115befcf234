#pragma once
// The small flat headers of frames, envelopes and signed statements (text and
// unsigned integer members) written as canonical JSON.

#include <string>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::remote {

// The canonical text of `header`; "Could not canonicalize task-sync
// key-envelope header." when a member cannot be written (a number above
// 2^53 - 1), for every header, the epoch header included.
Result<std::string, std::string> canonicalize_task_sync_header(const json::Object& header);

}  // namespace qz::remote
