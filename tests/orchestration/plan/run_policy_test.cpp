/*
 * Checks how a run policy written as JSON becomes either the complete policy object or an error.
 * The cases go through a small helper that wraps the policy text in a definition and runs the
 * resolver on it. One table compares accepted input with the full resolved object, the other
 * compares refused input with the exact displayed message. Together they pin the limits, since a
 * concurrency of 64 passes in the first table and 65 fails in the second.
 */
#include "orchestration/plan/run_policy.hpp"

#include "orchestration/plan/plan_fixture.hpp"

namespace qz::orchestration::plan {
namespace {

using testing::parse_json;

// Takes just the policy's JSON text and pastes it unescaped under the policy key, so {} becomes
// {"policy":{}}. The fragment must therefore be valid JSON by itself.
Result<json::Value> resolve(const char* policy) {
  return resolve_run_policy(parse_json(std::string(R"({"policy":)") + policy + "}"));
}

constexpr const char* kDefaults = R"({"autonomy":"guarded","maxConcurrency":3,"allowedAgents":null,
  "preferredAgents":["claude_code","codex","opencode","grok"],"allowSharedWriters":false,
  "requireVerificationForWrites":true,"requireMergeApproval":true,
  "defaultRetry":{"maxAttempts":2,"backoffMs":1000,"backoff":"exponential"},"defaultTimeoutMs":1800000})";

// Every key is written with its default; repeats and unknown keys are dropped;
// a non-string autonomy or backoff falls back instead of failing.
TEST(RunPolicyTest, ResolvesToTheCompleteObject) {
  struct Case {
    const char* authored;
    const char* resolved;
  };
  // The last row sits on two upper limits, 64 for concurrency and 86400000 for the timeout. Its
  // repeated codex collapses to one entry with the order kept, and an empty preferredAgents stays
  // empty instead of taking the default list.
  const Case cases[] = {
      {"null", kDefaults},
      {"{}", kDefaults},
      {R"({"autonomy":5,"extra":true,"defaultRetry":{"backoff":1}})", kDefaults},
      {R"({"autonomy":"supervised","maxConcurrency":64,"allowedAgents":["codex","codex","grok"],"preferredAgents":[],
          "allowSharedWriters":true,"defaultRetry":{"maxAttempts":3,"backoffMs":0,"backoff":"fixed"},
          "defaultTimeoutMs":86400000})",
       R"({"autonomy":"supervised","maxConcurrency":64,"allowedAgents":["codex","grok"],"preferredAgents":[],
          "allowSharedWriters":true,"requireVerificationForWrites":true,"requireMergeApproval":true,
          "defaultRetry":{"maxAttempts":3,"backoffMs":0,"backoff":"fixed"},"defaultTimeoutMs":86400000})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authored);
    const Result<json::Value> policy = resolve(c.authored);
    ASSERT_TRUE(policy.has_value()) << policy.error().display();
    EXPECT_EQ(*policy, parse_json(c.resolved));
  }
}

// The first failing field decides; 3.0 and 3e0 are not the integer 3.
TEST(RunPolicyTest, RefusesWithTheFirstFailingField) {
  struct Case {
    const char* authored;
    const char* message;
  };
  // An absent maxConcurrency takes 3, but a null one is refused. An unknown string such as Guarded
  // is refused too, although the number 5 as autonomy falls back to the default. The last row
  // fails because autonomy is left out and so resolves to guarded, which does not permit shared
  // writers.
  const Case cases[] = {
      {"[]", "V2 definition field policy must be an object"},
      {R"({"autonomy":"Guarded"})", "V2 policy autonomy is invalid"},
      {R"({"maxConcurrency":3.0})", "V2 policy maxConcurrency must be between 1 and 64"},
      {R"({"maxConcurrency":3e0})", "V2 policy maxConcurrency must be between 1 and 64"},
      {R"({"maxConcurrency":65})", "V2 policy maxConcurrency must be between 1 and 64"},
      {R"({"maxConcurrency":null})", "V2 policy maxConcurrency must be between 1 and 64"},
      {R"({"allowedAgents":"codex"})", "V2 policy allowedAgents must be an array"},
      {R"({"allowedAgents":["Codex"]})", "V2 policy allowedAgents has an invalid agent"},
      {R"({"allowedAgents":[]})", "V2 policy allowedAgents cannot be empty"},
      {R"({"preferredAgents":[1]})", "V2 policy preferredAgents has an invalid agent"},
      {R"({"defaultRetry":[]})", "V2 policy defaultRetry must be an object"},
      {R"({"defaultRetry":{"maxAttempts":21}})", "V2 policy defaultRetry.maxAttempts is invalid"},
      {R"({"defaultRetry":{"backoffMs":-1}})", "V2 policy defaultRetry.backoffMs is invalid"},
      {R"({"defaultRetry":{"backoff":"linear"}})", "V2 policy defaultRetry.backoff is invalid"},
      {R"({"defaultTimeoutMs":999})", "V2 policy defaultTimeoutMs is invalid"},
      {R"({"defaultTimeoutMs":86400001})", "V2 policy defaultTimeoutMs is invalid"},
      {R"({"allowSharedWriters":null})", "V2 policy allowSharedWriters must be boolean"},
      {R"({"requireMergeApproval":"yes"})", "V2 policy requireMergeApproval must be boolean"},
      {R"({"autonomy":"supervised","requireMergeApproval":false})", "V2 supervised policy must require merge approval"},
      {R"({"allowSharedWriters":true})", "V2 shared writers require supervised autonomy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authored);
    const Result<json::Value> policy = resolve(c.authored);
    ASSERT_FALSE(policy.has_value());
    EXPECT_EQ(policy.error().display(), std::string("Database error: Invalid orchestration request: ") + c.message);
  }
}

}  // namespace
}  // namespace qz::orchestration::plan
