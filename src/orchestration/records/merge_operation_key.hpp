#pragma once
// The key of a writer's merge (operation_key of
// orchestration_merge_operations): the SHA-256, as 64 lower-case hex digits,
// of the label and the seven values, each written as its byte length (8
// bytes, big-endian) and then its bytes. The length prefixes keep the field
// boundaries unambiguous.

#include <cstdint>
#include <string>
#include <string_view>

namespace qz::orchestration {

struct MergeOperationIdentity {
  std::string_view run_id;
  std::string_view step_id;
  std::int64_t attempt = 0;  // written as decimal text
  std::string_view source_branch;
  std::string_view target_branch;
  std::string_view source_sha;
  std::string_view target_sha;
};

[[nodiscard]] std::string merge_operation_key(const MergeOperationIdentity& merge);

}  // namespace qz::orchestration
