/*
 * Runs small fake providers through run_evidence_provider and checks what the caller gets when one
 * answers, overruns its budget or throws. A provider that returns in time has its own output
 * passed on, while an overrun or a throw becomes an unavailable output with a single diagnostic.
 * The last test doesn't use the harness: it calls append_evidence_items directly, which cleans
 * items as it turns them into claims, nodes and edges.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "project_context/evidence/evidence_items.hpp"
#include "project_context/evidence/provider_harness.hpp"
#include "support/block_on.hpp"

namespace qz::project_context {
namespace {

using namespace std::chrono_literals;

// A provider whose body sleeps, throws or answers, as the test asks.
class ScriptedProvider final : public EvidenceProvider {
 public:
  enum class Body { kAnswer, kSleep, kThrow };
  explicit ScriptedProvider(Body body, std::uint64_t reported_ms = 0) : body_(body), reported_ms_(reported_ms) {}
  [[nodiscard]] std::string source_id() const override { return "scripted"; }
  [[nodiscard]] SourceCapability capability() const override { return SourceCapability::kGeneric; }
  [[nodiscard]] ProviderOutput collect(const ProviderContext&, const sync::CancellationToken& cancel) override {
    if (body_ == Body::kThrow) throw std::runtime_error("boom");
    if (body_ == Body::kSleep) {
      // The cap ends the body even if no cancel arrives, so a missing cancel fails the test
      // instead of hanging it.
      const auto give_up = std::chrono::steady_clock::now() + 30s;
      while (!cancel.is_cancelled() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
      // Stored before finished, because the test waits for finished and then reads saw_cancel. In
      // the other order it could read false from a body that was in fact cancelled.
      saw_cancel = cancel.is_cancelled();
      finished = true;
    }
    ProviderOutput output;
    output.source_id = "scripted";
    output.completion = SourceCompletion::kComplete;
    output.duration_ms = reported_ms_;
    return output;
  }
  std::atomic<bool> saw_cancel{false};
  std::atomic<bool> finished{false};

 private:
  Body body_;
  std::uint64_t reported_ms_;
};

// Blocks the calling thread until the harness has a result. The token passed in is fresh and
// nothing here cancels it, so a cancel seen by a body has to come from the harness.
ProviderOutput run(rt::Runtime& runtime, std::shared_ptr<EvidenceProvider> provider, std::chrono::milliseconds budget) {
  ProviderContext request;
  request.budget = budget;
  return testing::block_on(runtime.executor(),
                           run_evidence_provider(std::move(provider), std::move(request), sync::CancellationToken()));
}

TEST(ProviderHarnessTest, BudgetOverrunsAndPanicsAreContained) {
  log::testing::CaptureLogs logs;
  auto runtime = rt::Runtime::start(2);
  const auto answered = run(*runtime, std::make_shared<ScriptedProvider>(ScriptedProvider::Body::kAnswer), 30s);
  EXPECT_EQ(answered.completion, SourceCompletion::kComplete);

  // Kept in a variable because its flags are read after run has returned.
  auto slow = std::make_shared<ScriptedProvider>(ScriptedProvider::Body::kSleep);
  // The body sleeps for up to 30 s unless cancelled, so a 50 ms budget runs out first.
  const auto late = run(*runtime, slow, 50ms);
  EXPECT_EQ(late.completion, SourceCompletion::kUnavailable);
  ASSERT_EQ(late.diagnostics.size(), 1u);
  EXPECT_EQ(late.diagnostics[0].message, "provider exceeded its collection budget");
  // The late body is told to stop through its own token and ends unseen.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!slow->finished && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(slow->saw_cancel);

  const auto thrown = run(*runtime, std::make_shared<ScriptedProvider>(ScriptedProvider::Body::kThrow), 30s);
  EXPECT_EQ(thrown.completion, SourceCompletion::kUnavailable);
  ASSERT_EQ(thrown.diagnostics.size(), 1u);
  EXPECT_EQ(thrown.diagnostics[0].message, "provider panicked and was contained");

  // Both failures are logged under the providers' own target.
  std::vector<std::pair<log::Level, std::string>> logged;
  // Records are narrowed to one target, so other log lines don't matter. Their order does: the
  // overrun came first, then the throw.
  for (const auto& record : logs.records()) {
    if (record.target == "quillarbor_lib::project_context::evidence::provider") {
      logged.emplace_back(record.level, record.message);
    }
  }
  const std::vector<std::pair<log::Level, std::string>> expected = {
      {log::Level::kWarn, "project context provider 'scripted' exceeded its budget"},
      {log::Level::kError, "project context provider 'scripted' panicked; degrading to unavailable"}};
  EXPECT_EQ(logged, expected);
}

// A provider that has nothing to give is still run: it answers for itself
// ("unsupported", healthy), and the harness makes nothing "unavailable".
TEST(ProviderHarnessTest, AProviderWithAnUnavailableReasonAnswersForItself) {
  // Gives a reason and still implements collect, so the test can tell whether the harness calls
  // collect or stops at the reason.
  class SwitchedOff final : public EvidenceProvider {
   public:
    [[nodiscard]] std::string source_id() const override { return "recall"; }
    [[nodiscard]] SourceCapability capability() const override { return SourceCapability::kCurated; }
    [[nodiscard]] std::optional<std::string> unavailable_reason() const override {
      return "recall feature is disabled";
    }
    [[nodiscard]] ProviderOutput collect(const ProviderContext&, const sync::CancellationToken&) override {
      ProviderOutput output;
      output.source_id = "recall";
      output.capability = SourceCapability::kCurated;
      output.completion = SourceCompletion::kUnsupported;
      return output;
    }
  };
  auto runtime = rt::Runtime::start(2);
  const auto output = run(*runtime, std::make_shared<SwitchedOff>(), 30s);
  EXPECT_EQ(output.completion, SourceCompletion::kUnsupported);
  EXPECT_TRUE(output.diagnostics.empty());
}

// A provider that timed its own work keeps its figure.
TEST(ProviderHarnessTest, AProvidersOwnDurationIsKept) {
  auto runtime = rt::Runtime::start(2);
  // The body returns at once, so a time measured by the harness would be close to zero. Getting
  // 250 back shows that the reported figure was not overwritten.
  EXPECT_EQ(run(*runtime, std::make_shared<ScriptedProvider>(ScriptedProvider::Body::kAnswer, 250), 30s).duration_ms,
            250u);
}

// What a provider read from the project is cleaned before it leaves it:
// paths normalised and refused ones dropped, symbols trimmed, each once and
// at most 32, node paths normalised, confidences within 0..1.
TEST(EvidenceItemsTest, ItemScopesAreCleanedBeforeTheyLeaveAProvider) {
  EvidenceItem item;
  item.claim.claim_text = "An item";
  item.claim.confidence = 1.7;
  // The first two are one path after normalising, the backslash becomes a slash, and the climbing,
  // colon and blank entries go. That leaves 2 paths, so 30 of the 40 added below fit under the
  // limit of 32.
  item.claim.paths = {"./src/a.rs", "src/a.rs", "../up.rs", "\u00e9:x", "src\\b.rs", "  "};
  // Trimming leaves run twice and two empty strings, the last one from an ideographic space. One
  // symbol remains, and 31 of the 40 below join it.
  item.claim.symbols = {" run ", "", "run", "\u3000"};
  for (int i = 0; i < 40; ++i) {
    item.claim.paths.push_back("p" + std::to_string(i) + ".rs");
    item.claim.symbols.push_back("s" + std::to_string(i));
  }
  GraphNode node;
  node.id = "n-1";
  node.path = "./src//a.rs";
  node.confidence = -1.0F;
  GraphNode climbing;
  climbing.id = "n-2";
  climbing.path = "../up.rs";
  GraphEdge edge;
  edge.id = "e-1";
  edge.confidence = 2.0F;
  item.nodes = {node, climbing};
  item.edges = {edge};
  ProviderOutput output;
  append_evidence_items(output, {item}, 1);
  ASSERT_EQ(output.claims.size(), 1U);
  const auto& claim = output.claims.front();
  ASSERT_EQ(claim.paths.size(), 32U);
  EXPECT_EQ(std::vector<std::string>(claim.paths.begin(), claim.paths.begin() + 3),
            (std::vector<std::string>{"src/a.rs", "src/b.rs", "p0.rs"}));
  ASSERT_EQ(claim.symbols.size(), 32U);
  EXPECT_EQ(std::vector<std::string>(claim.symbols.begin(), claim.symbols.begin() + 2),
            (std::vector<std::string>{"run", "s0"}));
  EXPECT_EQ(claim.confidence, 1.0);
  ASSERT_EQ(output.nodes.size(), 2U);
  EXPECT_EQ(output.nodes[0].path, "src/a.rs");
  EXPECT_EQ(output.nodes[0].confidence, 0.0F);
  // A node with a refused path stays, with its path emptied, whereas a claim drops such a path
  // from its list.
  EXPECT_EQ(output.nodes[1].path, "");
  ASSERT_EQ(output.edges.size(), 1U);
  EXPECT_EQ(output.edges[0].confidence, 1.0F);
}

}  // namespace
}  // namespace qz::project_context
