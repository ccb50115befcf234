// The project-context query tool over loopback on the store of a 10,000-file
// repository (30,000 claims): 8 capabilities, each with 8 calls in flight at
// once (64 concurrent agents' calls), every call a real "tools/call" through
// the bridge, the tool's time limits and a packet compilation on the store.
// Reports the latency percentiles, the refusals (429), the bridge's deadline
// answers (-32603), the tool's own time-outs and compile-time abstentions,
// and the time of one 20-observation report. Target: p95 at most 40 ms.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "pc_seeded_store.hpp"
#include "project_context/compiler/task_classification.hpp"
#include "project_context/packet_compilation.hpp"
#include "project_context/store/claim_store.hpp"
#include "project_context/store/index_writes.hpp"
#include "project_context/tools/context_bridge_server.hpp"
#include "project_context/tools/context_tool_calls.hpp"
#include "support/bridge_test_client.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

namespace pc = qz::project_context;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// Capabilities and callers per capability; "pc_tools_bench 1 1" gives the
// latency of one call at a time for comparison.
int kCapabilities = 8;
int kCallersPerCapability = 8;
// With the default counts this makes 8 x 8 x 25 = 1,600 timed calls; "1 1" makes 25.
constexpr int kCallsPerCaller = 25;

// The scripted engine with the packet compiled on the seeded store.
class StoreEngine final : public pc::PromptContextEngine {
 public:
  // Both switches are set here so that the run does not depend on the defaults of
  // ProjectContextConfig. Neither member changes after construction, so concurrent calls can read
  // them without a lock in this class.
  explicit StoreEngine(std::shared_ptr<pc::ContextStore> store) : store_(std::move(store)) {
    config_.enabled = true;
    config_.agent_learning_enabled = true;
  }
  qz::settings::ProjectContextConfig snapshot_config() const override { return config_; }
  bool is_shut_down() const override { return false; }
  std::vector<std::string> session_work_paths(std::string_view) override { return {}; }
  pc::TaskClassification classify_task_text(std::string_view text) override { return pc::classify_task_text(text); }
  void mark_activity(std::string_view) override {}
  // Answers with the scope of the seeded rows whatever paths it is given; the temporary folder the
  // calls name plays no part in finding them.
  qz::Result<pc::ContextScopeKeys, std::string> identify_scope(std::string_view,
                                                               std::optional<std::string_view>) override {
    return pc::ContextScopeKeys{"p", "w"};
  }
  void record_session_scope(std::string_view, const pc::ContextScopeKeys&) override {}
  // A fresh entry for each call, so the callers share no state through it.
  std::shared_ptr<pc::ContextScopeEntry> lookup_scope_entry(const pc::ContextScopeKeys&) override {
    return std::make_shared<pc::ContextScopeEntry>();
  }
  // The one method that reaches the seeded store. Scope and store are fixed, while the task, the
  // paths and the agent come from the request, and the budget is worked out from its budget_chars
  // and remaining, so the limits set further up reach the compilation.
  pc::PacketOutcome compile_packet(const pc::PacketCompileRequest& request) override {
    pc::CompileJob job{.store = store_,
                       .project_key = "p",
                       .workspace_key = "w",
                       .project_path = request.identity.project_path,
                       .workspace_path = request.identity.workspace_path,
                       .task = request.classification,
                       .session_paths = request.session_paths,
                       .agent_id = request.identity.agent_id,
                       .budget = pc::compile_budget_for(request.budget_chars, request.remaining)};
    return pc::compile_context_packet(job, {});
  }
  // Telemetry and delivery records are dropped, so the latencies contain no cost for keeping them.
  void record_compile_telemetry(const pc::PacketOutcome&, const pc::SessionContextIdentity&, std::string_view,
                                const pc::ContextScopeKeys&) override {}
  void record_packet_delivery(std::string_view, const pc::PacketDelivery&) override {}
  bool begin_session_phase_metrics(std::string_view) override { return true; }
  bool record_session_phase_metrics(std::string_view, std::string_view, const std::vector<std::string>&,
                                    std::optional<std::string>) override {
    return true;
  }
  std::optional<pc::SessionContextScope> session_scope(std::string_view) override { return std::nullopt; }
  void drop_workspace_result_digests(std::string_view) override {}
  void drop_all_result_digests() override {}
  void discard_tool_use_result_digest(std::string_view, std::string_view) override {}
  void discard_session_result_digests(std::string_view) override {}
  // No digest entry is opened, which is why the drop and discard methods above can be empty.
  std::optional<std::uint64_t> open_result_digest_entry(std::string_view, std::string_view, std::string_view) override {
    return std::nullopt;
  }
  void start_verification_evidence(pc::VerificationEvidence) override {}
  std::vector<pc::ContextScopeKeys> list_registry_entries() override { return {}; }
  std::optional<std::pair<std::uint64_t, std::uint8_t>> change_generation_entry(std::string_view) override {
    return std::nullopt;
  }
  void schedule_refresh(std::string_view, pc::RefreshTrigger) override {}

 private:
  std::shared_ptr<pc::ContextStore> store_;
  qz::settings::ProjectContextConfig config_;
};

// Sorts its own copy and takes the value at the nearest index. Of 20 values the share 0.5 gives
// 0.5 x 19 + 0.5 = 10, the eleventh smallest; of 1,600 the share 0.95 gives index 1519. The list
// must not be empty, since size() - 1 would wrap around.
double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Turns a non-negative number into a task word and a predicted path, so calls with different
// numbers ask for different things. 2304 gives "parser" and, as 2304 x 37 = 85,248,
// src/module52/file5248.rs. 37 shares no factor with 10,000, so a path comes back only after
// 10,000 numbers.
std::string query_call(int i) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quillarbor_project_context_query",)"
         R"("arguments":{"phase":"lookup","task":"fix the )" +
         std::string(pc::bench::kWords[i % 16]) + R"(","predictedPaths":[")" +
         pc::bench::file_path((i * 37) % pc::bench::kFiles) + R"("]}}})";
}

// The same body on each call: 20 observations on the first 20 files. The text is joined by hand
// and needs no escaping, as the generated claims and paths contain no quotes or backslashes.
std::string report_call() {
  std::string observations;
  for (int i = 0; i < 20; ++i) {
    if (i > 0) observations += ",";
    observations += R"({"claim":"module )" + std::to_string(i) +
                    R"( keeps its cache warm","kind":"constraint",)"
                    R"("paths":[")" +
                    pc::bench::file_path(i) + R"("]})";
  }
  return R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quillarbor_project_context_report",)"
         R"("arguments":{"taskOutcome":"completed","observations":[)" +
         observations + "]}}}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) {
    // atoi gives 0 for text that is no number, and the lower bound turns that into 1. At least one
    // capability and one caller must remain, because percentile needs a value and the reports use
    // paths[0].
    kCapabilities = std::max(1, std::atoi(argv[1]));
    kCallersPerCapability = std::max(1, std::atoi(argv[2]));
  }
  // Declared first so that it is destroyed last, after the server, the engine and the store that
  // use the folder.
  qz::testing::ScopedTempDir dir;
  auto store = *pc::ContextStore::open((dir.path() / "project-context.sqlite3").string());
  const auto files = pc::bench::make_files();
  const auto claims = pc::bench::make_claims();
  // Batches of 1,000, as in the store benchmark, all written before the bridge starts, so the
  // timed calls meet the full store.
  for (std::size_t i = 0; i < files.size(); i += 1000) {
    (void)pc::upsert_scope_files(*store, "p", "w",
                                 {files.begin() + i, files.begin() + std::min(files.size(), i + 1000)});
  }
  for (std::size_t i = 0; i < claims.size(); i += 1000) {
    (void)pc::upsert_claims(*store, {claims.begin() + i, claims.begin() + std::min(claims.size(), i + 1000)});
  }
  auto engine = std::make_shared<StoreEngine>(store);
  // Shared with the bridge because the capabilities are issued below, after it has started; it has
  // to see them in this same object.
  auto capabilities = std::make_shared<pc::ToolCapabilities>();
  auto started = pc::ContextBridgeServer::start(
      {.capabilities = capabilities, .call_tool = pc::context_tool_call_handler(engine)});
  // Must come before the result is moved from, since there is a server to take only on success.
  if (!started) {
    std::printf("bridge did not start: %s\n", started.error().display().c_str());
    return 1;
  }
  const auto server = std::move(*started);
  std::vector<std::string> paths;
  for (int i = 0; i < kCapabilities; ++i) {
    // One address per capability, used by all callers of that capability. The sessions differ
    // ("s0", "s1" and so on) while the scope is the same, so all of them query the same rows.
    paths.push_back("/pc-mcp/" + capabilities->issue({.session_id = "s" + std::to_string(i),
                                                      .project_key = "p",
                                                      .workspace_key = "w",
                                                      .project_path = dir.path().string(),
                                                      .workspace_path = "",
                                                      .agent_id = "claude_code"}));
  }
  // One warm-up call per capability.
  for (const auto& path : paths) {
    (void)qz::testing::TestHttpConnection(server->port()).request(http::verb::post, path, query_call(0));
  }

  // Guards latencies and answers, which all callers write. The paths are complete before the
  // threads start and are then only read.
  std::mutex mutex;
  std::vector<double> latencies;
  std::map<std::string, int> answers;
  std::vector<std::thread> callers;
  // Taken before the threads are created, so the total time includes starting them and setting up
  // their connections.
  const auto began = Clock::now();
  for (int c = 0; c < kCapabilities; ++c) {
    for (int k = 0; k < kCallersPerCapability; ++k) {
      // c and k are copied because the loops change them while the thread runs. The rest is held
      // by reference, which works because main joins the threads before those variables go away.
      callers.emplace_back([&, c, k] {
        // One connection object serves all 25 calls of a caller and is constructed outside the
        // timed span. A caller waits for its answer before sending again, so the number of threads
        // bounds the calls in flight.
        qz::testing::TestHttpConnection connection(server->port());
        for (int i = 0; i < kCallsPerCaller; ++i) {
          const auto sent = Clock::now();
          const auto reply = connection.request(http::verb::post, paths[c], query_call(c * 1000 + k * 100 + i));
          // Read before the answer is parsed and before the lock is taken, so neither counts as
          // latency.
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
          // The label under which the answer is counted. A status other than 200 stays as it is
          // ("http 429"); otherwise it becomes the JSON-RPC error code ("error -32603") or the
          // tool's status with its reason, if there is one ("abstained/deadline"). A 200 whose
          // body does not parse, or has neither member, stays "http 200".
          std::string kind = "http " + std::to_string(reply.status);
          if (reply.status == 200) {
            const auto parsed = qz::json::parse(reply.body);
            const qz::json::Value* result = parsed ? parsed->find("result") : nullptr;
            const qz::json::Value* error = parsed ? parsed->find("error") : nullptr;
            if (error != nullptr) {
              kind = "error " + std::to_string(*error->find("code")->as_i64());
            } else if (result != nullptr) {
              const auto* structured = result->find("structuredContent");
              kind = *structured->find("status")->as_string();
              const std::string reason = *structured->find("reason")->as_string();
              if (!reason.empty()) kind += "/" + reason;
            }
          }
          // Held just for the two records, so callers do not wait for each other while a request
          // is under way.
          std::lock_guard lock(mutex);
          latencies.push_back(ms);
          ++answers[kind];
        }
      });
    }
  }
  // After the joins nothing writes the results any more, and they are read below without the lock.
  for (auto& caller : callers) caller.join();
  const double wall = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("query tool over loopback, %d capabilities x %d calls in flight, %zu calls in %.2f s\n", kCapabilities,
              kCallersPerCapability, latencies.size(), wall);
  std::printf("  p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  max %6.2f ms  (target p95 <= 40 ms)\n",
              percentile(latencies, 0.5), percentile(latencies, 0.95), percentile(latencies, 0.99),
              percentile(latencies, 1.0));
  for (const auto& [kind, count] : answers) std::printf("  %-40s %6d\n", kind.c_str(), count);
  // The keys must match the labels built by the callers letter for letter. Looking up a missing
  // one inserts a zero, so this comes after the listing above, which would otherwise show kinds
  // that did not occur.
  std::printf("  429 refusals %d, bridge deadline answers %d, tool time-outs %d, compile-time abstentions %d\n",
              answers["http 429"], answers["error -32603"], answers["unavailable/timeout"],
              answers["abstained/deadline"]);

  // The reports run one after another on the first capability once the callers are done, so they
  // do not compete with the queries.
  std::vector<double> reports;
  std::string status;
  for (int i = 0; i < 20; ++i) {
    const auto sent = Clock::now();
    // Unlike the queries, each report sets up its own connection inside the timed span.
    const auto reply =
        qz::testing::TestHttpConnection(server->port()).request(http::verb::post, paths[0], report_call());
    reports.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    const auto parsed = qz::json::parse(reply.body);
    // Keeps the status of the last report that brought a result; it stays empty if none did.
    if (parsed && parsed->find("result")) {
      status = *parsed->find("result")->find("structuredContent")->find("status")->as_string();
    }
  }
  std::printf("20-observation report: p50 %6.2f ms  max %6.2f ms  (status %s)\n", percentile(reports, 0.5),
              percentile(reports, 1.0), status.c_str());
  return 0;
}
