#pragma once
// Named steps inside the core's multi-step flows where a test may have the
// process killed, to prove that a flow cut off there leaves the user's data
// usable and is recovered at the next start.
//
//   QUILLARBOR_KILL_AT=<step>      SIGKILL on the first pass through <step>
//   QUILLARBOR_KILL_AT=<step>#<n>  SIGKILL on the n-th pass
//
// A step passed while the variable is unset costs one atomic load. Step names
// are dotted, flow first: "writer_merge.git_merge_started".

#include <string_view>

namespace qz::core {

void kill_point(std::string_view step);

}  // namespace qz::core
