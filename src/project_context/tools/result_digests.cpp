/*
 * Keeps a bounded, lock-guarded queue in which a command result first reserves a place and later
 * receives its digest. Opening an entry hands out a ticket, and that ticket is the sole key for
 * completing or releasing it, while the discard and drop calls remove entries by session, tool use
 * or workspace whether or not they are filled. An entry can therefore vanish between opening and
 * completion, in which case completion reports false and stores nothing. Readers get copies of the
 * filled entries of one workspace.
 */
#include "project_context/tools/result_digests.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::project_context {

ResultDigests& ResultDigests::shared() {
  static ResultDigests digests;
  return digests;
}

std::optional<std::uint64_t> ResultDigests::open(std::string_view session_id, std::string_view tool_use_id,
                                                 std::string_view workspace_key) {
  if (is_blank(session_id) || is_blank(tool_use_id) || is_blank(workspace_key)) return std::nullopt;
  if (utf8_char_count(tool_use_id) > kToolUseIdLimit) return std::nullopt;
  auto queue = queue_.lock();
  // The earlier entry of this tool use goes before the capacity check, so replacing one in a full
  // queue of 256 leaves 255 and evicts no other entry.
  std::erase_if(queue->entries, [&](const Entry& entry) {
    return entry.session_id == session_id && entry.tool_use_id == tool_use_id;
  });
  while (queue->entries.size() >= kCapacity) queue->entries.pop_front();
  // Tickets count up from 1 and are not handed out again, so late evidence for a replaced or
  // evicted entry finds no match instead of filling its successor.
  const std::uint64_t ticket = queue->next_ticket++;
  queue->entries.push_back({.ticket = ticket,
                            .session_id = std::string(session_id),
                            .tool_use_id = std::string(tool_use_id),
                            .workspace_key = std::string(workspace_key),
                            .digest = std::nullopt});
  return ticket;
}

bool ResultDigests::complete(std::uint64_t ticket, ResultDigest digest) {
  auto queue = queue_.lock();
  // An entry that already has a digest does not match, so a second completion under the same
  // ticket returns false and the first digest stays.
  const auto found = std::find_if(queue->entries.begin(), queue->entries.end(),
                                  [&](const Entry& entry) { return entry.ticket == ticket && !entry.digest; });
  if (found == queue->entries.end()) return false;
  found->digest = std::move(digest);
  return true;
}

// Removes the entry even if it was completed; a ticket that is no longer queued changes nothing.
void ResultDigests::release(std::uint64_t ticket) {
  std::erase_if(queue_.lock()->entries, [&](const Entry& entry) { return entry.ticket == ticket; });
}

void ResultDigests::discard_tool_use(std::string_view session_id, std::string_view tool_use_id) {
  // Opening refuses such ids, so no entry can carry one and the queue need not be locked.
  if (is_blank(tool_use_id) || utf8_char_count(tool_use_id) > kToolUseIdLimit) return;
  std::erase_if(queue_.lock()->entries, [&](const Entry& entry) {
    return entry.session_id == session_id && entry.tool_use_id == tool_use_id;
  });
}

void ResultDigests::discard_session(std::string_view session_id) {
  std::erase_if(queue_.lock()->entries, [&](const Entry& entry) { return entry.session_id == session_id; });
}

void ResultDigests::drop_workspace(std::string_view workspace_key) {
  if (is_blank(workspace_key)) return;
  std::erase_if(queue_.lock()->entries, [&](const Entry& entry) { return entry.workspace_key == workspace_key; });
}

void ResultDigests::drop_all() { queue_.lock()->entries.clear(); }

std::vector<ResultDigest> ResultDigests::completed(std::string_view workspace_key) {
  std::vector<ResultDigest> out;
  auto queue = queue_.lock();
  for (const auto& entry : queue->entries) {
    // Entries still waiting for their digest are skipped, and the digests are copied while the
    // lock is held.
    if (entry.workspace_key == workspace_key && entry.digest) out.push_back(*entry.digest);
  }
  return out;
}

std::size_t ResultDigests::size() { return queue_.lock()->entries.size(); }

bool capture_verification_evidence(ResultDigests& digests, const VerificationEvidence& evidence,
                                   std::optional<std::uint64_t> current_generation) {
  // Generation 0 is refused even when the current one is 0 too, and an absent current generation
  // equals no number. Evidence from generation 7 is released once the workspace is at 8.
  if (evidence.change_generation == 0 || current_generation != evidence.change_generation) {
    digests.release(evidence.digest_entry);
    return false;
  }
  return digests.complete(evidence.digest_entry, {.command_key = evidence.command_key,
                                                  .command_digest = evidence.command_digest,
                                                  .outcome = evidence.is_error ? "failed" : "passed",
                                                  .has_extra_options = evidence.has_extra_options,
                                                  .relative_directory = evidence.relative_directory,
                                                  .change_generation = evidence.change_generation});
}

}  // namespace qz::project_context
