#pragma once
// The record of what the engine did with context packets: every
// compilation's outcome as a compile record (the newest 50 in memory, and
// one pc_compilations row with the day's usage when the scope's store is at
// hand), every packet that reached an agent with its id and citations (8 per
// session over 64 sessions), and the citations an agent reports using. None
// of it fails the agent's work: store writes are best effort, logged at
// debug level.
//
// A packet's citation states live exactly as long as its ledger entry: a
// report can no longer name a packet once it left the ledger, so its states
// go with it.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/engine/prompt_context_engine.hpp"

namespace qz::project_context {

class ContextManager;
class ContextStore;

inline constexpr std::size_t kRecentCompileRecords = 50;
inline constexpr std::size_t kDeliveriesPerSession = 8;
inline constexpr std::size_t kDeliverySessions = 64;

struct CompileRecord {
  std::string id = {};  // "compile-" and 32 hex digits
  std::string agent_id = {};
  std::string session_id = {};
  std::string phase = "initial";
  std::string status = {};  // "compiled", "abstained", "unavailable"
  std::string created_at = {};
  std::optional<std::string> reason = {};
  CompileStats stats = {};
};

struct DeliveredPacket {
  std::string packet_id = {};  // "packet-" and 32 hex digits
  std::vector<PacketCitation> citations = {};
  bool counted = false;
};

// The session's deliveries, oldest first.
class DeliveryLedger {
 public:
  // Files the packet; the ids of the packets that left the ledger for it.
  std::vector<std::string> file(std::string_view session_id, DeliveredPacket packet);
  [[nodiscard]] std::optional<std::vector<std::string>> find_packet(std::string_view session_id,
                                                                    std::string_view packet_id) const;
  // The citations of the session's packets not yet taken into account by
  // a turn's evaluation, which marks them taken.
  std::vector<PacketCitation> take_uncounted_citations(std::string_view session_id);
  // The ids of the session's packets, which leave with it.
  std::vector<std::string> drop_session(std::string_view session_id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<DeliveredPacket>, std::less<>> sessions_;
};

class CompileRecords {
 public:
  void push(CompileRecord record);
  [[nodiscard]] std::vector<CompileRecord> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::deque<CompileRecord> records_;
};

// The scope a compilation served, when its store is at hand.
struct TelemetryStore {
  std::shared_ptr<ContextStore> store = {};
  std::string project_key = {};
  std::string workspace_key = {};
};

// The key of one (packet, evidence) pair in the metrics' citation states.
[[nodiscard]] std::string citation_state_key(std::string_view packet_id, std::string_view evidence_id);

void record_compile_telemetry(ContextManager& manager, const PacketOutcome& outcome, std::string_view agent_id,
                              std::string_view session_id, std::string_view phase,
                              const std::optional<TelemetryStore>& store);

// A new packet id for the session's citations: filed in the ledger, noted as
// delivered, written to the session's store when it has one.
std::string record_packet_citations(ContextManager& manager, std::string_view session_id,
                                    const std::vector<PacketCitation>& citations);

// Nothing (and no id) for 0 characters or a blank session id.
std::optional<std::string> record_packet_delivery(ContextManager& manager, std::string_view session_id,
                                                  const std::vector<PacketCitation>& citations,
                                                  std::uint64_t injected_chars);

// The reported evidence ids that belong to the session's delivered packet,
// trimmed and each once, marked observed; how many were accepted.
std::size_t record_observed_citations(ContextManager& manager, std::string_view session_id,
                                      std::string_view packet_id, const std::vector<std::string>& reported);

}  // namespace qz::project_context
