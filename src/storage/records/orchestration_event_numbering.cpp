/*
 * Appends one event to a run's log with three cached statements in a fixed order: raise the
 * counter, read it, insert under the value read. Each failure returns at once, tagged with its
 * step, and nothing is undone here, so a caller that gets an error after the first statement must
 * roll back or the raised counter stays without an event.
 */
#include "storage/records/orchestration_event_numbering.hpp"

#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::storage {
namespace orchestration_event_numbering_detail {

// The increment is relative to the stored value: a run at 7 goes to 8, and the new event becomes
// number 8.
constexpr std::string_view kAllocate =
    "UPDATE orchestration_runs SET last_event_seq = last_event_seq + 1, updated_at = ?1\n"
    "             WHERE id = ?2";
constexpr std::string_view kReadSequence = "SELECT last_event_seq FROM orchestration_runs WHERE id = ?1";
constexpr std::string_view kInsert =
    "INSERT INTO orchestration_events\n"
    "             (run_id, seq, step_id, event_type, payload_json, created_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// For failures that carry a database error; the missing run has none and is built directly below.
EventNumberingFailure failed_at(EventNumberingStep step, SqlError error) {
  return EventNumberingFailure{step, std::move(error)};
}

}  // namespace orchestration_event_numbering_detail

Result<std::int64_t, EventNumberingFailure> append_numbered_orchestration_event(Connection& connection,
                                                                                const NumberedEvent& event) {
  namespace detail = orchestration_event_numbering_detail;
  using Step = EventNumberingStep;
  std::int64_t seq = 0;
  {
    // The braces end the life of each statement handle before the next statement is prepared.
    auto allocate = connection.prepare_cached(detail::kAllocate);
    if (!allocate) return fail(detail::failed_at(Step::kAllocate, std::move(allocate).error()));
    auto changed = execute_with_params(**allocate, event.at_ms, event.run_id);
    if (!changed) return fail(detail::failed_at(Step::kAllocate, std::move(changed).error()));
    // An UPDATE that matches no row still succeeds, so the count must be tested; otherwise an
    // unknown run would only show up as a failure of the read step.
    if (*changed == 0) return fail(EventNumberingFailure{Step::kAllocate, std::nullopt});
  }
  {
    auto read = connection.prepare_cached(detail::kReadSequence);
    if (!read) return fail(detail::failed_at(Step::kReadSequence, std::move(read).error()));
    auto value = query_one_row(
        **read, [](const Row& row) { return row.int64(0); }, event.run_id);
    if (!value) return fail(detail::failed_at(Step::kReadSequence, std::move(value).error()));
    seq = *value;
  }
  auto insert = connection.prepare_cached(detail::kInsert);
  if (!insert) return fail(detail::failed_at(Step::kInsert, std::move(insert).error()));
  // `at_ms` also went into the run's updated_at above, so the run and its newest event bear the
  // same time.
  auto inserted = execute_with_params(**insert, event.run_id, seq, event.step_id, event.event_type, event.payload_json,
                                      event.at_ms);
  if (!inserted) return fail(detail::failed_at(Step::kInsert, std::move(inserted).error()));
  return seq;
}

}  // namespace qz::storage
