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
      const auto give_up = std::chrono::steady_clock::now() + 30s;
      while (!cancel.is_cancelled() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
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

  auto slow = std::make_shared<ScriptedProvider>(ScriptedProvider::Body::kSleep);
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
  EXPECT_EQ(run(*runtime, std::make_shared<ScriptedProvider>(ScriptedProvider::Body::kAnswer, 250), 30s).duration_ms,
            250u);
}

}  // namespace
}  // namespace qz::project_context
