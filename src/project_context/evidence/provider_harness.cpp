/*
 * Runs a provider's blocking collection on the pool under a time budget and always shapes the
 * outcome as a provider output. The coroutine spawns the pool call, waits for it until the
 * deadline, and replaces a timeout or a panic with an unavailable output that carries one error.
 * Another helper builds graph edges whose provenance and fingerprint are never blank.
 */
#include "project_context/evidence/provider_harness.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/sync/join_handle.hpp"

namespace qz::project_context {

namespace {

constexpr const char* kTarget = "quillarbor_lib::project_context::evidence::provider";

// None when the body panicked (the pool has reported it).
boost::asio::awaitable<std::optional<ProviderOutput>> collect_on_pool(std::shared_ptr<EvidenceProvider> provider,
                                                                      ProviderContext request,
                                                                      sync::CancellationToken cancel) {
  // The closure shares ownership of the provider and holds its own request, so both outlive a
  // caller that stopped waiting at the deadline.
  auto body = [provider, request = std::move(request), cancel] { return provider->collect(request, cancel); };
  auto collected = co_await rt::run_blocking(std::move(body));
  if (!collected.has_value()) co_return std::nullopt;
  co_return std::optional<ProviderOutput>(std::move(collected).value());
}

}  // namespace

GraphEdge make_provider_edge(EdgeKind kind, std::string from_id, std::string to_id, std::string_view provenance,
                             float confidence, std::string_view source_fingerprint) {
  const std::string_view how = trim_white_space(provenance);
  const std::string_view fingerprint = trim_white_space(source_fingerprint);
  // A provenance of blanks only becomes "unknown:unspecified" before the edge is built; the
  // fingerprint is not an argument of the builder, so it is set afterwards.
  auto edge = build_graph_edge(kind, std::move(from_id), std::move(to_id),
                               std::string(how.empty() ? "unknown:unspecified" : how), confidence);
  edge.source_fingerprint = fingerprint.empty() ? "unknown" : std::string(fingerprint);
  return edge;
}

// Timeouts and panics both go through here, so they differ only in their message.
ProviderOutput failed_provider_output(std::string source_id, SourceCapability capability, std::string message) {
  ProviderOutput output;
  output.source_id = std::move(source_id);
  output.capability = capability;
  output.completion = SourceCompletion::kUnavailable;
  output.diagnostics.push_back({"error", std::move(message)});
  return output;
}

boost::asio::awaitable<ProviderOutput> run_evidence_provider(std::shared_ptr<EvidenceProvider> provider,
                                                             ProviderContext request, sync::CancellationToken cancel) {
  const auto id = provider->source_id();
  const auto capability = provider->capability();
  // A zero or negative budget means the default. It has to be read before the request is moved
  // into the task below.
  const auto budget = request.budget.count() > 0 ? request.budget
                                                 : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       kDefaultCollectionBudget);
  // Taken before the spawn, so the measured time includes any wait for a pool thread.
  const auto started = std::chrono::steady_clock::now();
  // A timeout cancels this child and leaves the caller's own token alone.
  auto child = cancel.child_token();
  auto executor = co_await boost::asio::this_coro::executor;
  auto task = rt::spawn(executor, collect_on_pool(provider, std::move(request), child));
  auto joined = co_await task.join_with_deadline(budget, sync::OnDeadline::kLeaveRunning);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ProviderOutput output;
  if (!joined) {
    // The body cannot be interrupted: it is told to stop and finishes unseen.
    child.cancel();
    QZ_LOG_WARN(kTarget, "project context provider '{}' exceeded its budget", id);
    output = failed_provider_output(id, capability, std::string(kBudgetExceededMessage));
  } else if (!joined->has_value() || !joined->value().has_value()) {
    // Covers both layers: the spawned task itself failed, or it finished without an output because
    // the pool call did.
    QZ_LOG_ERROR(kTarget, "project context provider '{}' panicked; degrading to unavailable", id);
    output = failed_provider_output(id, capability, std::string(kPanickedMessage));
  } else {
    output = std::move(*joined->value());
  }
  // A provider that timed its own work keeps its figure.
  if (output.duration_ms == 0) {
    // The cast drops fractions, so a run shorter than 1 ms is still reported as 0.
    output.duration_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }
  co_return output;
}

}  // namespace qz::project_context
