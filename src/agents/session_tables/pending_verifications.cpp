/*
 * Keeps the records in a deque, oldest at the front. Because add erases a matching record before
 * it appends, a session and tool use pair occurs at most once. Each method holds the lock for its
 * whole search and change, so of two concurrent take calls for one pair only one gets the record.
 */
#include "agents/session_tables/pending_verifications.hpp"

#include <algorithm>

namespace qz::agents {
namespace {

bool is_record_of(const PendingVerificationRecord& record, std::string_view session_id,
                  std::string_view tool_use_id) {
  return record.session_id == session_id && record.tool_use_id == tool_use_id;
}

}  // namespace

void PendingVerifications::add(PendingVerificationRecord record) {
  auto records = records_.lock();
  std::erase_if(*records, [&](const PendingVerificationRecord& held) {
    return is_record_of(held, record.session_id, record.tool_use_id);
  });
  // Checked after the erase above: replacing a record in a full list leaves 255, so nothing is
  // evicted, and the replacement joins the back as the newest.
  if (records->size() >= kCapacity) records->pop_front();
  records->push_back(std::move(record));
}

void PendingVerifications::remove(std::string_view session_id, std::string_view tool_use_id) {
  auto records = records_.lock();
  std::erase_if(*records,
                [&](const PendingVerificationRecord& held) { return is_record_of(held, session_id, tool_use_id); });
}

std::optional<PendingVerificationRecord> PendingVerifications::take(std::string_view session_id,
                                                                    std::string_view tool_use_id) {
  auto records = records_.lock();
  const auto found = std::find_if(records->begin(), records->end(), [&](const PendingVerificationRecord& held) {
    return is_record_of(held, session_id, tool_use_id);
  });
  if (found == records->end()) return std::nullopt;
  // Moved out first, since the erase destroys the element that found points to.
  PendingVerificationRecord record = std::move(*found);
  records->erase(found);
  return record;
}

bool PendingVerifications::contains(std::string_view session_id, std::string_view tool_use_id) {
  auto records = records_.lock();
  return std::any_of(records->begin(), records->end(), [&](const PendingVerificationRecord& held) {
    return is_record_of(held, session_id, tool_use_id);
  });
}

void PendingVerifications::drop_session(std::string_view session_id) {
  auto records = records_.lock();
  std::erase_if(*records, [&](const PendingVerificationRecord& held) { return held.session_id == session_id; });
}

std::vector<PendingVerificationRecord> PendingVerifications::snapshot() {
  auto records = records_.lock();
  // The copy is made before the guard is released, so callers can walk it without the lock.
  return {records->begin(), records->end()};
}

}  // namespace qz::agents
