#include "project_context/enrichment_task.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/fake_provider.hpp"
#include "project_context/ai_enrichment/enrichment_quota.hpp"
#include "project_context/store/claim_store.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using namespace std::chrono_literals;
using qz::testing::FakeProvider;
using qz::testing::ProviderAnswer;
using qz::testing::ScopedEnv;
using qz::testing::ScopedTempDir;

const std::string kKey = "sk-ant-api03-" + std::string(40, 'K');

StoredClaim stored_claim(std::string id, std::string path) {
  StoredClaim claim;
  claim.id = std::move(id);
  claim.project_key = "p";
  claim.workspace_key = "w";
  claim.claim_type = "architecture";
  claim.claim_text = "Module " + path + " owns parsing";
  claim.paths = {std::move(path)};
  claim.source_fingerprint = "fp-" + claim.id;
  claim.status = "verified";
  claim.authority = 5;
  return claim;
}

class EnrichmentTaskTest : public ::testing::Test {
 protected:
  EnrichmentTaskTest() {
    std::ofstream(data.path() / "settings.json")
        << R"({"projectContext":{"enabled":true,"aiEnrichmentEnabled":true,"aiProvider":"anthropic",)"
        << R"("aiModel":"claude-haiku-4-5","aiDailyTokenLimit":200000},"apiKeys":{"anthropic":")" << kKey << R"("}})";
    scope.project_key = "p";
    scope.workspace_key = "w";
  }

  std::optional<std::pair<std::string, std::string>> source_record() {
    auto connection = store->lock();
    auto completion =
        connection->query_value<std::string>("SELECT completion FROM pc_sources WHERE source_id = 'ai_enrichment'");
    auto message = connection->query_value<std::string>(
        "SELECT COALESCE(message, '') FROM pc_sources WHERE source_id = 'ai_enrichment'");
    if (!completion.has_value() || !completion->has_value()) return std::nullopt;
    return std::pair{**completion, message.has_value() ? message->value_or("") : ""};
  }

  void run(std::chrono::milliseconds limit = 30s) {
    qz::testing::block_on(runtime->executor(),
                          run_ai_enrichment(manager, scope, store, TriggerReason::kFileChange,
                                            {stored_claim("a", "src/a.rs"), stored_claim("b", "src/b.rs")}, {}, limit));
  }

  ScopedTempDir data;
  ScopedEnv data_env{"QUILLARBOR_APP_DATA_DIR", data.path().string()};
  ScopedTempDir stores;
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  std::shared_ptr<ContextManager> manager = std::make_shared<ContextManager>(
      ContextManagerOptions{.store_root = stores.path(), .task_executor = runtime->executor()});
  std::shared_ptr<ContextStore> store = *ContextStore::open((stores.path() / "s.sqlite3").string());
  ContextScope scope;
};

// One request with the compact prompt; the accepted claim is stored as the
// "ai_enrichment" source's, and the reported tokens are what the day is charged.
TEST_F(EnrichmentTaskTest, AnsweredCallStoresClaimsAndChargesReportedTokens) {
  const std::string reply =
      R"({"claims":[{"text":"Parsing spans a and b","type":"architecture","negativeKnowledge":false,)"
      R"("sourceClaimIds":["a","b"],"paths":["src/a.rs","src/b.rs"],"symbols":[]}]})";
  json::Value text(reply);
  FakeProvider fake(ProviderAnswer::json(200,
                                         R"({"content":[{"type":"text","text":)" + json::to_string(text) +
                                             R"(}],"usage":{"input_tokens":1000,"output_tokens":500}})",
                                         "OK"));
  ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", fake.url());
  log::testing::CaptureLogs logs;
  run();
  ASSERT_EQ(fake.requests().size(), 1U);
  EXPECT_NE(
      fake.last_request().body.find(json::to_string(json::Value(
          R"({"trigger":"file_change","sources":[{"id":"a","type":"architecture","text":"Module src/a.rs owns parsing",)"
          R"("negativeKnowledge":false,"paths":["src/a.rs"],"symbols":[]},{"id":"b","type":"architecture",)"
          R"("text":"Module src/b.rs owns parsing","negativeKnowledge":false,"paths":["src/b.rs"],"symbols":[]}]})"))),
      std::string::npos)
      << fake.last_request().body;
  EXPECT_EQ(source_record(), (std::pair<std::string, std::string>{"complete", ""}));
  const auto claims = read_top_claims(*store, "p", "w", 10);
  ASSERT_EQ(claims.size(), 1U);
  EXPECT_EQ(claims.front().claim_text, "Parsing spans a and b");
  EXPECT_EQ(claims.front().source_id, "ai_enrichment");
  EXPECT_EQ(ai_tokens_used_today(*store, "p"), 1500U);
  EXPECT_EQ(manager->metrics.token_estimates().llm_maintenance, 1500U);
  for (const auto& message : logs.messages()) EXPECT_EQ(message.find(kKey), std::string::npos) << message;
}

// A provider that never answers: the step gives up at its limit, charges
// the whole reservation and records the timeout; an error answer quoting
// the key leaves no trace of it anywhere.
TEST_F(EnrichmentTaskTest, TimeoutsAndErrorsAreChargedAndNeverCarryTheKey) {
  {
    ProviderAnswer stall;
    stall.stall = true;
    FakeProvider fake(stall);
    ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", fake.url());
    const auto started = std::chrono::steady_clock::now();
    run(300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(source_record(), (std::pair<std::string, std::string>{"unavailable", "AI enrichment timed out"}));
    EXPECT_EQ(ai_tokens_used_today(*store, "p"), 4096U);
  }
  FakeProvider fake(ProviderAnswer::json(401, R"({"error":{"message":"bad key )" + kKey + R"("}})", "Unauthorized"));
  ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", fake.url());
  log::testing::CaptureLogs logs;
  run();
  ASSERT_EQ(fake.requests().size(), 1U);
  EXPECT_EQ(source_record(),
            (std::pair<std::string, std::string>{"unavailable", "AI enrichment provider unavailable"}));
  EXPECT_EQ(ai_tokens_used_today(*store, "p"), 8192U);
  EXPECT_EQ(manager->metrics.token_estimates().llm_maintenance, 8192U);
  for (const auto& message : logs.messages()) EXPECT_EQ(message.find(kKey), std::string::npos) << message;
}

TEST_F(EnrichmentTaskTest, DailyLimitAndGates) {
  EXPECT_EQ(reserve_ai_tokens(*store, "p", "w", 4096, 10000).value(), true);
  ASSERT_TRUE(refund_ai_tokens(*store, "p", "w", 4096 - 1808).has_value());       // 1808 stay charged
  EXPECT_EQ(reserve_ai_tokens(*store, "p", "other", 4096, 10000).value(), true);  // 5904 in all
  EXPECT_EQ(reserve_ai_tokens(*store, "p", "w", 4096, 10000).value(), true);      // 5,904 used admit one more
  ASSERT_TRUE(refund_ai_tokens(*store, "p", "w", 4095).has_value());              // 5,905 used
  EXPECT_EQ(reserve_ai_tokens(*store, "p", "w", 4096, 10000).value(), false);

  // One qualifying claim is not enough: no request is sent.
  FakeProvider fake(ProviderAnswer::json(200, "{}", "OK"));
  ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", fake.url());
  qz::testing::block_on(runtime->executor(), run_ai_enrichment(manager, scope, store, TriggerReason::kFileChange,
                                                               {stored_claim("a", "src/a.rs")}, {}));
  qz::testing::block_on(runtime->executor(),
                        run_ai_enrichment(manager, scope, store, TriggerReason::kUserUpdate,
                                          {stored_claim("a", "src/a.rs"), stored_claim("b", "src/b.rs")}, {}));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(manager->metrics.token_estimates().llm_maintenance, 0U);
}

// A post-turn job builds on the claims agents reported: its call offers the
// workspace's oldest twelve, and once settled those leave the queue; a job
// that never reaches the call leaves them queued.
TEST_F(EnrichmentTaskTest, PostTurnJobsOfferAndConsumeReportedClaims) {
  std::vector<Claim> reported;
  for (int i = 0; i < 14; ++i) {
    Claim claim;
    claim.id = "reported-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    claim.claim_type = ClaimType::kLandmine;
    claim.claim_text = "Step " + std::to_string(i) + " needs the cache warm";
    claim.source_fingerprint = "fp-" + claim.id;
    claim.authority = SourceType::kAgentObservation;
    claim.status = ClaimStatus::kProvisional;
    reported.push_back(std::move(claim));
  }
  ASSERT_EQ(manager->recent_agent_claims.remember("w", reported), 14U);
  auto queued_ids = [&] {
    std::vector<std::string> ids;
    for (const auto& claim : manager->recent_agent_claims.claims_of("w")) ids.push_back(claim.id);
    return ids;
  };
  auto post_turn = [&] {
    qz::testing::block_on(runtime->executor(),
                          run_ai_enrichment(manager, scope, store, TriggerReason::kPostTurn, {}, {}));
  };

  FakeProvider fake(ProviderAnswer::json(
      200, R"({"content":[{"type":"text","text":"{\"claims\":[]}"}],"usage":{"input_tokens":10,"output_tokens":5}})",
      "OK"));
  ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", fake.url());
  // The day's tokens are spent: no call, and the claims wait.
  ASSERT_EQ(reserve_ai_tokens(*store, "p", "w", 200000, 200000).value(), true);
  post_turn();
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(queued_ids().size(), 14U);

  ASSERT_TRUE(refund_ai_tokens(*store, "p", "w", 200000).has_value());
  post_turn();
  ASSERT_EQ(fake.requests().size(), 1U);
  EXPECT_NE(fake.last_request().body.find(R"(\"trigger\":\"post_turn\")"), std::string::npos);
  EXPECT_NE(fake.last_request().body.find("reported-00"), std::string::npos) << fake.last_request().body;
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{"reported-12", "reported-13"}));
  EXPECT_EQ(source_record(), (std::pair<std::string, std::string>{"complete", ""}));
}

}  // namespace
}  // namespace qz::project_context
