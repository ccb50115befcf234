#pragma once
// The evidence providers' common frame: what a provider is asked for, what it
// answers, and the harness that runs one. A provider's body is blocking and
// runs on the blocking pool under its own child token. The harness bounds it
// by its collection budget (30 s when none is given): a body still running
// then is told to stop through its token and finishes unseen, and the run
// reports "provider exceeded its collection budget"; a body that throws is
// contained as "provider panicked and was contained". A body that finishes
// in time is never cut.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/cancellation_token.hpp"
#include "project_context/graph/graph_records.hpp"
#include "project_context/model/context_scope.hpp"
#include "project_context/model/context_status.hpp"
#include "project_context/store/claim_store.hpp"

namespace qz::project_context {

// What one provider run is given.
struct ProviderContext {
  ContextScope scope;
  std::vector<std::string> paths;     // empty: the whole workspace
  std::chrono::milliseconds budget{0};  // zero: the harness's default
  bool rebuild = false;
};

struct ProviderDiagnostic {
  std::string severity;  // "info", "warn", "error"
  std::string message;
};

struct ProviderOutput {
  std::string source_id;
  std::string provider_version = "1";
  SourceCapability capability = SourceCapability::kGeneric;
  SourceCompletion completion = SourceCompletion::kUnavailable;
  std::vector<StoredClaim> claims;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::vector<ProviderDiagnostic> diagnostics;
  std::uint64_t duration_ms = 0;
};

class EvidenceProvider {
 public:
  virtual ~EvidenceProvider() = default;
  [[nodiscard]] virtual std::string source_id() const = 0;
  [[nodiscard]] virtual SourceCapability capability() const = 0;
  // Why the provider has nothing to give now (its switch is off, its input is
  // missing). The harness does not ask: such a provider's own collect
  // answers "unsupported".
  [[nodiscard]] virtual std::optional<std::string> unavailable_reason() const { return std::nullopt; }
  // Blocking; checks `cancel` between pieces of work.
  [[nodiscard]] virtual ProviderOutput collect(const ProviderContext& request, const sync::CancellationToken& cancel) = 0;
};

inline constexpr std::chrono::seconds kDefaultCollectionBudget{30};
inline constexpr std::string_view kBudgetExceededMessage = "provider exceeded its collection budget";
inline constexpr std::string_view kPanickedMessage = "provider panicked and was contained";

// The edge every provider makes: provenance and fingerprint trimmed, and an
// empty one stored as "unknown:unspecified" / "unknown" so that a stored edge
// always says where it came from.
[[nodiscard]] GraphEdge make_provider_edge(EdgeKind kind, std::string from_id, std::string to_id,
                                           std::string_view provenance, float confidence,
                                           std::string_view source_fingerprint);

// An output with one "error" diagnostic and completion "unavailable".
[[nodiscard]] ProviderOutput failed_provider_output(std::string source_id, SourceCapability capability,
                                                    std::string message);

// Runs the provider (see the header comment). Every provider is started,
// whatever its unavailable reason says: one that is switched off or finds
// nothing to read answers "unsupported" itself, and only a body that throws
// or outruns its budget makes the run "unavailable".
boost::asio::awaitable<ProviderOutput> run_evidence_provider(std::shared_ptr<EvidenceProvider> provider,
                                                             ProviderContext request, sync::CancellationToken cancel);

}  // namespace qz::project_context
