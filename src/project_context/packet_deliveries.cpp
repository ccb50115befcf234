/*
 * Records what becomes of compiled packets, in memory and in the store. Each compilation outcome
 * becomes one CompileRecord that feeds a database row, the day's usage counters, the metrics and a
 * bounded list of recent records. A packet handed to a session gets a new id, is filed in the
 * DeliveryLedger and has its citations noted as delivered; record_observed_citations later accepts
 * only evidence ids the ledger still holds for that packet. The database half needs a store for
 * the scope, and its failures are logged at debug level without undoing the in-memory half.
 */
#include "project_context/packet_deliveries.hpp"

#include <algorithm>
#include <variant>

#include "core/log/log.hpp"
#include "core/overload.hpp"
#include "core/white_space.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/store/context_store.hpp"
#include "project_context/store/store_database.hpp"
#include "storage/transaction.hpp"

namespace qz::project_context {
namespace {

Result<void, storage::SqlError> write_compile_record(ContextStore& store, const TelemetryStore& scope,
                                                     const CompileRecord& record) {
  // The connection is declared before the transaction, so on an early return the transaction is
  // destroyed first, while the connection is still held.
  auto connection = store.lock();
  auto tx = storage::Transaction::begin(*connection, storage::Transaction::Mode::kImmediate);
  if (!tx.has_value()) return fail(std::move(tx).error());
  const bool abstained = record.status == "abstained";
  const bool compiled = record.status == "compiled";
  const auto& s = record.stats;
  // The reason lands in one of two columns: abstention_reason for an abstention, error_class for
  // any status that is neither "abstained" nor "compiled". A compiled record leaves both null.
  const std::optional<std::string> abstention = abstained ? record.reason : std::nullopt;
  const std::optional<std::string> error_class = !abstained && !compiled ? record.reason : std::nullopt;
  auto inserted = connection->execute(
      "INSERT INTO pc_compilations (id, project_key, workspace_key, session_id, agent_id, phase, status, "
      "abstention_reason, error_class, task_type, risk, latency_ms, candidate_count, selected_count, injected_chars, "
      "estimated_tokens, citation_count, stale_excluded, conflict_excluded, source_mix, index_generation, "
      "live_state_generation, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)",
      record.id, scope.project_key, scope.workspace_key, record.session_id, record.agent_id, record.phase,
      record.status, abstention, error_class, s.task_type, s.risk, static_cast<std::int64_t>(s.latency_ms),
      static_cast<std::int64_t>(s.candidate_count), static_cast<std::int64_t>(s.selected_count),
      static_cast<std::int64_t>(s.injected_chars), static_cast<std::int64_t>(s.estimated_tokens),
      static_cast<std::int64_t>(s.citation_count), static_cast<std::int64_t>(s.stale_excluded),
      static_cast<std::int64_t>(s.conflict_excluded), json_texts(s.source_mix), s.index_generation,
      s.live_state_generation, record.created_at);
  if (!inserted.has_value()) return fail(std::move(inserted).error());
  // The day is the date part of the record's time, its first ten characters. A new row starts with
  // injected_chars at 0 and an existing one keeps its value, because record_packet_delivery adds
  // the characters once a packet is handed over; adding them here as well would count them twice.
  auto usage = connection->execute(
      "INSERT INTO pc_usage (project_key, workspace_key, day, packets_compiled, abstentions, unavailable, "
      "injected_chars) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0) ON CONFLICT(project_key, workspace_key, day) DO UPDATE SET "
      "packets_compiled = packets_compiled + excluded.packets_compiled, abstentions = abstentions + "
      "excluded.abstentions, unavailable = unavailable + excluded.unavailable",
      scope.project_key, scope.workspace_key, record.created_at.substr(0, 10), std::int64_t{compiled ? 1 : 0},
      std::int64_t{abstained ? 1 : 0}, std::int64_t{!abstained && !compiled ? 1 : 0});
  if (!usage.has_value()) return fail(std::move(usage).error());
  // Reached only when both statements succeeded, so the compilation row and the day's counters are
  // committed together.
  return tx->commit();
}

// The store of the session's bound scope, when it is registered with one.
std::optional<TelemetryStore> session_store(ContextManager& manager, std::string_view session_id) {
  const auto binding = manager.session_scopes.find(session_id);
  if (!binding) return std::nullopt;
  auto store = manager.lookup_scope_entry(binding->project_key, binding->workspace_key);
  if (!store) return std::nullopt;
  return TelemetryStore{std::move(store), binding->project_key, binding->workspace_key};
}

Result<void, storage::SqlError> write_packet_citations(const TelemetryStore& scope, std::string_view packet_id,
                                                       const std::vector<PacketCitation>& citations) {
  auto connection = scope.store->lock();
  auto tx = storage::Transaction::begin(*connection, storage::Transaction::Mode::kImmediate);
  if (!tx.has_value()) return fail(std::move(tx).error());
  // One time is taken for the whole batch, so the rows of a packet share it.
  const std::string now = now_rfc3339();
  for (const auto& citation : citations) {
    std::optional<std::string> path;
    // An empty path means that the citation has none, and the column then gets null.
    if (!citation.path.empty()) path = citation.path;
    std::optional<std::int64_t> line;
    if (citation.line) line = *citation.line;
    // The row id joins the packet id and the evidence id, so a citation repeated within a packet
    // hits the conflict and is skipped instead of failing the batch. Rows start with used at 0,
    // which mark_stored_citations_used relies on.
    auto written = connection->execute(
        "INSERT INTO pc_citations (id, project_key, workspace_key, compilation_id, evidence_id, path, revision, line, "
        "symbol, used, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10) ON CONFLICT(id) DO NOTHING",
        std::string(packet_id) + ":" + citation.id, scope.project_key, scope.workspace_key, std::string(packet_id),
        citation.id, path, citation.revision, line, citation.symbol, now);
    if (!written.has_value()) return fail(std::move(written).error());
  }
  return tx->commit();
}

// Flips the stored citations to used, each once, and adds those newly used
// to the day's usage counters, all or nothing.
Result<void, storage::SqlError> mark_stored_citations_used(const TelemetryStore& scope, std::string_view packet_id,
                                                           const std::vector<std::string>& evidence_ids) {
  auto connection = scope.store->lock();
  auto tx = storage::Transaction::begin(*connection, storage::Transaction::Mode::kImmediate);
  if (!tx.has_value()) return fail(std::move(tx).error());
  std::int64_t newly_used = 0;
  for (const auto& id : evidence_ids) {
    // The condition used = 0 makes a repeated report change no row. With three stored ids of which
    // one was marked earlier, newly_used ends at 2 and the day's counter grows by 2.
    auto marked = connection->execute(
        "UPDATE pc_citations SET used = 1 WHERE project_key = ?1 AND workspace_key = ?2 AND compilation_id = ?3 "
        "AND evidence_id = ?4 AND used = 0",
        scope.project_key, scope.workspace_key, std::string(packet_id), id);
    if (!marked.has_value()) return fail(std::move(marked).error());
    if (*marked > 0) ++newly_used;
  }
  // A report that marked nothing new leaves the usage table alone and creates no row for the day.
  if (newly_used > 0) {
    auto counted = connection->execute(
        "INSERT INTO pc_usage (project_key, workspace_key, day, citations_used) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(project_key, workspace_key, day) DO UPDATE SET citations_used = citations_used + "
        "excluded.citations_used",
        scope.project_key, scope.workspace_key, now_rfc3339().substr(0, 10), newly_used);
    if (!counted.has_value()) return fail(std::move(counted).error());
  }
  return tx->commit();
}

void forget_packets(ContextManager& manager, const std::vector<std::string>& packet_ids) {
  // The newline closes the id and matches the start of the keys citation_state_key makes. Without
  // it, the id "p1" would also be the start of the keys of "p12".
  for (const auto& id : packet_ids) manager.metrics.drop_citation_states(id + "\n");
}

}  // namespace

// Returns the ids of the packets pushed out to make room. The caller has to pass them to
// forget_packets, or their citation states would stay behind in the metrics.
std::vector<std::string> DeliveryLedger::file(std::string_view session_id, DeliveredPacket packet) {
  std::vector<std::string> left;
  std::lock_guard lock(mutex_);
  // Only a session not yet known adds an entry, so a known one never evicts another. The one that
  // goes is the first in the container's own order, with all its packets, and their ids are copied
  // out before the erase destroys them.
  if (sessions_.size() >= kDeliverySessions && !sessions_.contains(session_id)) {
    for (const auto& gone : sessions_.begin()->second) left.push_back(gone.packet_id);
    sessions_.erase(sessions_.begin());
  }
  auto& queue = sessions_[std::string(session_id)];
  // At the limit the oldest packet leaves before the new one enters, so the queue's length does
  // not grow past it.
  if (queue.size() >= kDeliveriesPerSession) {
    left.push_back(queue.front().packet_id);
    queue.pop_front();
  }
  queue.push_back(std::move(packet));
  return left;
}

// No value means that the session or the packet is unknown or already dropped, whereas a known
// packet without citations gives an empty list. The ids are copies, so they stay valid after the
// lock is released.
std::optional<std::vector<std::string>> DeliveryLedger::find_packet(std::string_view session_id,
                                                                    std::string_view packet_id) const {
  std::lock_guard lock(mutex_);
  const auto session = sessions_.find(session_id);
  if (session == sessions_.end()) return std::nullopt;
  for (const auto& packet : session->second) {
    if (packet.packet_id != packet_id) continue;
    std::vector<std::string> ids;
    for (const auto& citation : packet.citations) ids.push_back(citation.id);
    return ids;
  }
  return std::nullopt;
}

std::vector<PacketCitation> DeliveryLedger::take_uncounted_citations(std::string_view session_id) {
  std::vector<PacketCitation> citations;
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session_id);
  if (found == sessions_.end()) return citations;
  for (auto& packet : found->second) {
    if (packet.counted) continue;
    // Set under the same lock that tested it, so two callers cannot both receive a packet's
    // citations. A later call returns only those of packets filed since.
    packet.counted = true;
    citations.insert(citations.end(), packet.citations.begin(), packet.citations.end());
  }
  return citations;
}

std::vector<std::string> DeliveryLedger::drop_session(std::string_view session_id) {
  std::vector<std::string> left;
  std::lock_guard lock(mutex_);
  const auto session = sessions_.find(session_id);
  if (session == sessions_.end()) return left;
  // The ids are handed back because the ledger does not reach the metrics; clearing the citation
  // states is left to the caller.
  for (const auto& packet : session->second) left.push_back(packet.packet_id);
  sessions_.erase(session);
  return left;
}

void CompileRecords::push(CompileRecord record) {
  std::lock_guard lock(mutex_);
  // The new record goes in first, then the oldest ones leave from the front until the limit holds
  // again.
  records_.push_back(std::move(record));
  while (records_.size() > kRecentCompileRecords) records_.pop_front();
}

std::vector<CompileRecord> CompileRecords::snapshot() const {
  std::lock_guard lock(mutex_);
  // A copy made under the lock, oldest record first, so later pushes do not disturb the reader.
  return {records_.begin(), records_.end()};
}

std::string citation_state_key(std::string_view packet_id, std::string_view evidence_id) {
  // The packet id comes first so that the keys of one packet share a beginning that forget_packets
  // can name.
  return std::string(packet_id) + "\n" + std::string(evidence_id);
}

void record_compile_telemetry(ContextManager& manager, const PacketOutcome& outcome, std::string_view agent_id,
                              std::string_view session_id, std::string_view phase,
                              const std::optional<TelemetryStore>& store) {
  CompileRecord record;
  record.id = new_prefixed_id("compile");
  record.agent_id = bounded_error_text(agent_id);
  record.session_id = bounded_error_text(session_id);
  record.phase = bounded_error_text(phase);
  record.created_at = now_rfc3339();
  // Copies status and statistics out of whichever outcome arrived. A compiled packet sets no
  // reason, so record.reason keeps its default there.
  std::visit(Overload{[&](const CompiledPacket& compiled) {
                        record.status = "compiled";
                        record.stats = compiled.stats;
                      },
                      [&](const PacketAbstained& abstained) {
                        record.status = "abstained";
                        record.reason = bounded_error_text(packet_abstention_text(abstained.reason));
                        record.stats = abstained.stats;
                      },
                      [&](const PacketUnavailable& unavailable) {
                        record.status = "unavailable";
                        record.reason = bounded_error_text(unavailable.reason);
                        record.stats = unavailable.stats;
                      }},
             outcome);
  // Fills in the estimate for an outcome that carries no token figure of its own.
  if (record.stats.estimated_tokens == 0) record.stats.estimated_tokens = estimate_tokens(record.stats.injected_chars);
  if (store && store->store) {
    // A failed write costs only the stored rows; the metrics and the list of recent records below
    // are updated regardless.
    if (auto written = write_compile_record(*store->store, *store, record); !written.has_value()) {
      QZ_LOG_DEBUG(kManagerLogTarget, "project context telemetry write skipped: {}", written.error().message);
    }
  }
  auto& metrics = manager.metrics;
  metrics.add_counter("compilations", 1);
  metrics.add_counter(record.status == "abstained"  ? "abstained"
                      : record.status == "compiled" ? "compiled"
                                                    : "unavailable",
                      1);
  metrics.add_counter("citations", record.stats.citation_count);
  metrics.add_counter("stale_excluded", record.stats.stale_excluded);
  metrics.add_counter("conflict_excluded", record.stats.conflict_excluded);
  metrics.set_last_compile_latency_ms(record.stats.latency_ms);
  // Later outcomes of another kind leave this value standing, so it names the most recent
  // abstention and not the most recent result.
  if (record.status == "abstained" && record.reason) metrics.set_last_abstention(*record.reason);
  // Comes last because the move gives away the record that the lines above still read.
  manager.compile_records.push(std::move(record));
}

std::string record_packet_citations(ContextManager& manager, std::string_view session_id,
                                    const std::vector<PacketCitation>& citations) {
  std::string packet_id = new_prefixed_id("packet");
  // The ledger gets copies, since the id and the citations are still needed below. Filing may push
  // out older packets, and their citation states are dropped at once.
  forget_packets(manager, manager.deliveries.file(session_id, {packet_id, citations, false}));
  // Each citation is first noted as delivered; record_observed_citations later moves the reported
  // ones to kObserved.
  for (const auto& citation : citations) manager.metrics.note_citation_delivered(citation_state_key(packet_id, citation.id));
  // Without a bound store the packet is still tracked in memory, and the returned id works for
  // later reports.
  if (auto scope = session_store(manager, session_id)) {
    if (auto written = write_packet_citations(*scope, packet_id, citations); !written.has_value()) {
      QZ_LOG_DEBUG(kManagerLogTarget, "project context packet citation persistence failed for {}: {}", session_id,
                   written.error().message);
    }
  }
  return packet_id;
}

std::optional<std::string> record_packet_delivery(ContextManager& manager, std::string_view session_id,
                                                  const std::vector<PacketCitation>& citations,
                                                  std::uint64_t injected_chars) {
  // A packet that brought no text, or has no session to belong to, is not a delivery: it gets no
  // id and nothing is recorded.
  if (injected_chars == 0 || is_blank(session_id)) return std::nullopt;
  // Runs before this function locks the connection, because it locks the same store itself to
  // write the citations.
  std::string packet_id = record_packet_citations(manager, session_id, citations);
  (void)manager.metrics.add_injected_chars(session_id, injected_chars);
  if (auto scope = session_store(manager, session_id)) {
    auto connection = scope->store->lock();
    // A single statement is atomic by itself, so no explicit transaction is opened. A day without
    // a row gets one, holding only these characters besides its key.
    auto added = connection->execute(
        "INSERT INTO pc_usage (project_key, workspace_key, day, injected_chars) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(project_key, workspace_key, day) DO UPDATE SET injected_chars = injected_chars + "
        "excluded.injected_chars",
        scope->project_key, scope->workspace_key, now_rfc3339().substr(0, 10), static_cast<std::int64_t>(injected_chars));
    if (!added.has_value()) {
      QZ_LOG_DEBUG(kManagerLogTarget, "project context delivery persistence failed for {}: {}", session_id,
                   added.error().message);
    }
  }
  return packet_id;
}

std::size_t record_observed_citations(ContextManager& manager, std::string_view session_id,
                                      std::string_view packet_id, const std::vector<std::string>& reported) {
  // A packet that has left the ledger, or was delivered to another session, can no longer be
  // credited.
  const auto evidence = manager.deliveries.find_packet(session_id, packet_id);
  if (!evidence) return 0;
  std::vector<std::string> accepted;
  for (const auto& entry : reported) {
    const std::string_view trimmed = trim_white_space(entry);
    // Blank entries, repeats and ids the packet never cited are dropped. With evidence e1 and e2,
    // a report of " e1 ", "e1" and "e9" leaves just e1, and the result is 1.
    if (trimmed.empty() || std::find(accepted.begin(), accepted.end(), trimmed) != accepted.end()) continue;
    if (std::find(evidence->begin(), evidence->end(), trimmed) == evidence->end()) continue;
    accepted.emplace_back(trimmed);
  }
  for (const auto& id : accepted) {
    const std::string key = citation_state_key(packet_id, id);
    // Reporting e1 in two calls raises the counters once, though each call includes it in the
    // returned number.
    if (manager.metrics.citation_state(key) == CitationState::kObserved) continue;
    manager.metrics.set_citation_state(key, CitationState::kObserved);
    manager.metrics.add_counter("citations_observed", 1);
    manager.metrics.add_observed_citation_use(session_id);
  }
  if (auto scope = session_store(manager, session_id); scope && !accepted.empty()) {
    // Ids already observed in memory are passed on too; the used flag of the stored rows keeps
    // them from being counted twice.
    if (auto marked = mark_stored_citations_used(*scope, packet_id, accepted); !marked.has_value()) {
      QZ_LOG_DEBUG(kManagerLogTarget, "project context observed citation persistence failed for {}: {}", session_id,
                   marked.error().message);
    }
  }
  return accepted.size();
}

}  // namespace qz::project_context
