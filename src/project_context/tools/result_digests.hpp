#pragma once
// ResultDigests: the digests of verification command results that came in
// while their workspace stood still, by session and tool use. An entry is
// opened (a ticket) when the result arrives, and completed by the evidence
// task with the run's digest or released when it cannot make one. Any tool
// that may change a workspace drops that workspace's entries: a digest
// describes the workspace as the command saw it. One process-wide queue in
// opening order, at most 256 entries (the oldest go first). Nothing is
// persisted.
//
// Lock order: a leaf, held for one queue operation; never while a session
// table is locked.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/guarded.hpp"
#include "project_context/engine/prompt_context_engine.hpp"

namespace qz::project_context {

struct ResultDigest {
  std::string command_key = {};     // "cargo test", ...
  std::string command_digest = {};  // SHA-256 of the trimmed command
  std::string outcome = {};         // "passed" or "failed"
  bool has_extra_options = false;
  std::string relative_directory = {};
  std::uint64_t change_generation = 0;
  friend bool operator==(const ResultDigest&, const ResultDigest&) = default;
};

class ResultDigests {
 public:
  static constexpr std::size_t kCapacity = 256;
  static constexpr std::size_t kToolUseIdLimit = 200;

  static ResultDigests& shared();

  // Nothing for a blank text or a tool use id of more than 200 characters.
  // Replaces an earlier entry of the same session and tool use.
  std::optional<std::uint64_t> open(std::string_view session_id, std::string_view tool_use_id,
                                    std::string_view workspace_key);
  // Fills the entry still open under `ticket`; whether it was.
  bool complete(std::uint64_t ticket, ResultDigest digest);
  void release(std::uint64_t ticket);
  void discard_tool_use(std::string_view session_id, std::string_view tool_use_id);
  void discard_session(std::string_view session_id);
  void drop_workspace(std::string_view workspace_key);
  void drop_all();

  // The completed digests of the workspace, oldest first.
  [[nodiscard]] std::vector<ResultDigest> completed(std::string_view workspace_key);
  [[nodiscard]] std::size_t size();

 private:
  struct Entry {
    std::uint64_t ticket;
    std::string session_id;
    std::string tool_use_id;
    std::string workspace_key;
    std::optional<ResultDigest> digest;  // none while open
  };
  struct Queue {
    std::deque<Entry> entries;
    std::uint64_t next_ticket = 1;
  };
  sync::Guarded<Queue> queue_;
};

// The evidence of a finished verification command: its digest completes the
// entry opened for it while the workspace's change generation still is the
// one the command started under (`current_generation`); otherwise the entry
// is released. Whether it was completed.
bool capture_verification_evidence(ResultDigests& digests, const VerificationEvidence& evidence,
                                   std::optional<std::uint64_t> current_generation);

}  // namespace qz::project_context
