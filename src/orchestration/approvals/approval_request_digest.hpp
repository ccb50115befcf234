#pragma once
// The digest an approval request is recorded under (request_hash): every
// field that decides what the approval would release, so a decision can
// never be carried over to a request that differs in any of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::orchestration {

struct ApprovalRequestFields {
  std::string_view kind;
  std::string_view run_id;
  std::optional<std::string_view> step_id;
  std::optional<std::int64_t> attempt;
  std::optional<std::string_view> binding_key;
  std::optional<std::string_view> snapshot_sha;
  std::optional<std::string_view> command;
  std::optional<std::string_view> cwd;  // canonical
  std::optional<std::int64_t> timeout_ms;
};

// SHA-256, as 64 lower-case hex digits, over the label and the nine fields
// in this order, each a presence byte (1 or 0) and, when present, its byte
// length (8 bytes, big-endian) and bytes; numbers as decimal text.
[[nodiscard]] std::string approval_request_digest(const ApprovalRequestFields& request);

}  // namespace qz::orchestration
