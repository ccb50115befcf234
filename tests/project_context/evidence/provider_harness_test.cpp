#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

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
  explicit ScriptedProvider(Body body) : body_(body) {}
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
    return output;
  }
  std::atomic<bool> saw_cancel{false};
  std::atomic<bool> finished{false};

 private:
  Body body_;
};

ProviderOutput run(rt::Runtime& runtime, std::shared_ptr<EvidenceProvider> provider, std::chrono::milliseconds budget) {
  ProviderContext request;
  request.budget = budget;
  return testing::block_on(runtime.executor(),
                           run_evidence_provider(std::move(provider), std::move(request), sync::CancellationToken()));
}

TEST(ProviderHarnessTest, BudgetOverrunsAndPanicsAreContained) {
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
}

}  // namespace
}  // namespace qz::project_context
