// A session's hold on project context: its lease on a real repository's
// scope, and the deliveries, citations and compile records kept for it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/manager_prompt_engine.hpp"
#include "project_context/packet_deliveries.hpp"
#include "project_context/session_leases.hpp"
#include "project_context/store/context_store.hpp"
#include "project_context/store/scope_queries.hpp"
#include "support/block_on.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

// The lease tests run with context switched off through the config override. Leases, session
// bindings and registry entries are still kept in that state, so the fixture below can check them
// without the engine being on.
std::shared_ptr<ContextManager> disabled_manager() {
  settings::ProjectContextConfig config;
  config.enabled = false;
  return std::make_shared<ContextManager>(ContextManagerOptions{.config_override = config});
}

// Gives each test its own runtime, repository and manager, and turns the lease coroutines into
// plain calls by blocking on the runtime's executor. Every session acquired through the helper
// names the same repository, so sessions share one scope unless a test passes another workspace.
class SessionLeaseTest : public ::testing::Test {
 protected:
  SessionContextSetup acquire(const std::string& session, std::optional<std::string> workspace = std::nullopt) {
    return testing::block_on(runtime->executor(),
                             acquire_session_context_lease(manager, {.session_id = session,
                                                                     .project_path = repo.path().string(),
                                                                     .workspace_path = std::move(workspace),
                                                                     .agent_id = "claude_code"}));
  }
  // True when the session held a lease to give up, false for a session that never took one, such
  // as s3 below.
  bool release(const std::string& session) {
    return testing::block_on(runtime->executor(), release_session_context(manager, session));
  }

  // Declared first and so destroyed last: the manager and the repository go while the runtime
  // still exists.
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(1);
  testing::GitRepo repo;
  std::shared_ptr<ContextManager> manager = disabled_manager();
};

TEST_F(SessionLeaseTest, OneLeasePerSessionAndTheScopeLivesUntilTheLastRelease) {
  repo.commit_file("README.md", "hi\n", "first");
  EXPECT_TRUE(acquire("s1").newly_acquired);
  EXPECT_FALSE(acquire("s1").newly_acquired) << "the same session and scope keep their one lease";
  EXPECT_TRUE(acquire("s2").newly_acquired);
  // Both sessions resolve to the same repository, so they share one registry entry instead of
  // opening two.
  ASSERT_EQ(manager->list_registry_entries().size(), 1U);
  // Three acquires make two activations: s1 counts once, its repeat adds nothing, and s2 counts
  // once. A repeat that raised the count would leave the entry alive after both releases.
  EXPECT_EQ(manager->list_registry_entries().front().activation_count, 2U);
  ASSERT_TRUE(manager->session_scopes.find("s1").has_value());

  // Another workspace for a session that holds a lease is refused; the first
  // lease stands.
  const std::filesystem::path other = repo.path() / "sub";
  std::filesystem::create_directories(other);
  const SessionContextSetup moved = acquire("s1", other.string());
  EXPECT_FALSE(moved.newly_acquired);
  // The refused session is offered no server either, so it can't reach a scope it has no lease on.
  EXPECT_TRUE(moved.servers.empty());
  EXPECT_TRUE(manager->session_leases.find("s1").has_value());

  EXPECT_TRUE(release("s1"));
  // Releasing drops the session's binding at once, while the shared entry stays for s2. The count
  // goes from 2 to 1 here, and the next release takes it to 0 and removes the entry.
  EXPECT_FALSE(manager->session_scopes.find("s1").has_value());
  EXPECT_EQ(manager->list_registry_entries().size(), 1U);
  EXPECT_TRUE(release("s2"));
  EXPECT_TRUE(manager->list_registry_entries().empty());
  EXPECT_FALSE(release("s3"));
}

// A query or prompt binds its session to the scope it resolved, so a
// session whose binding gave way to 64 newer ones is bound again.
TEST_F(SessionLeaseTest, AResolvedScopeBindsItsSession) {
  repo.commit_file("README.md", "hi\n", "first");
  ManagerPromptContextEngine engine(manager);
  // With no workspace given, the scope is worked out from the project path alone.
  const auto keys = engine.identify_scope(repo.path().string(), std::nullopt);
  ASSERT_TRUE(keys.has_value()) << keys.error();
  engine.record_session_scope("q1", *keys);
  const auto bound = manager->session_scopes.find("q1");
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(bound->project_key, keys->project_key);
  EXPECT_EQ(bound->workspace_key, keys->workspace_key);
  // A blank session id is ignored without an error, which is why the size below stays at 1.
  engine.record_session_scope(" ", *keys);
  EXPECT_EQ(manager->session_scopes.size(), 1U);
}

TEST_F(SessionLeaseTest, ABlankSessionOrProjectTakesNoLease) {
  EXPECT_FALSE(acquire("  ").newly_acquired);
  // Calls the function directly because the helper always passes the repository's path, and here a
  // good session id must meet a blank project.
  const SessionContextSetup none = testing::block_on(
      runtime->executor(), acquire_session_context_lease(manager, {.session_id = "s1", .project_path = " "}));
  EXPECT_FALSE(none.newly_acquired);
  // Neither refusal may leave an entry behind, since no lease would exist to release it later.
  EXPECT_TRUE(manager->list_registry_entries().empty());
}

TEST(SessionContextSetup, InstructionsOnlyWithAServerAndContextOn) {
  // The flag alone is not enough: without a server the agent would be told to use tools it doesn't
  // have.
  EXPECT_FALSE(build_session_context_setup(std::nullopt, true).instructions.has_value());
  const auto on = build_session_context_setup(ContextServerEntry{"quillarbor_project_context", "http://x"}, true);
  ASSERT_EQ(on.servers.size(), 1U);
  // Pins the length of the instruction text, so a wording change that alters the length has to
  // update this number too.
  EXPECT_EQ(on.instructions->size(), 725U);
  EXPECT_FALSE(build_session_context_setup(ContextServerEntry{"n", "u"}, false).instructions.has_value());
}

// Builds citations that differ in id alone. They share one path, so a test that counts two of them
// is counting ids, not files.
std::vector<PacketCitation> cited(std::initializer_list<std::string> ids) {
  std::vector<PacketCitation> citations;
  for (const auto& id : ids) citations.push_back({.id = id, .path = "src/a.rs"});
  return citations;
}

TEST(PacketDeliveries, ObservedCitationsCountOnceAndOnlyForThePacket) {
  ContextManager manager;
  const auto packet = record_packet_delivery(manager, "s1", cited({"e1", "e2"}), 10);
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->size(), 39U);
  // Four reported ids give one use: the padded id is trimmed to e1, the second e1 is a duplicate,
  // x9 is not in the packet and the empty id is skipped.
  EXPECT_EQ(record_observed_citations(manager, "s1", *packet, {" e1 ", "e1", "x9", ""}), 1U);
  // A repeated report returns 1 again although nothing new was counted, as the counter below
  // shows. Callers must not add up these return values.
  EXPECT_EQ(record_observed_citations(manager, "s1", *packet, {"e1"}), 1U);
  EXPECT_EQ(manager.metrics.counter_value("citations_observed"), 1U);
  EXPECT_EQ(manager.metrics.session_metrics_snapshot("s1")->observed_citation_uses, 1U);
  // The delivery's size of 10 becomes 3 tokens, the same figure the compile record further down
  // gets for 10 injected characters.
  EXPECT_EQ(manager.metrics.session_metrics_snapshot("s1")->foreground_added_tokens, 3U);
  // A packet belongs to the session it was delivered to, so the same packet id reported by another
  // session counts nothing.
  EXPECT_EQ(record_observed_citations(manager, "s2", *packet, {"e1"}), 0U);
  // A delivery of size zero, or one for a blank session, gets no packet id and so can't be cited
  // later.
  EXPECT_FALSE(record_packet_delivery(manager, "s1", cited({"e1"}), 0).has_value());
  EXPECT_FALSE(record_packet_delivery(manager, "  ", cited({"e1"}), 5).has_value());
}

// A packet that left the ledger can never be reported again, so its
// citation states leave with it instead of piling up.
TEST(PacketDeliveries, APacketLeavingTheLedgerTakesItsCitationStates) {
  ContextManager manager;
  const auto first = record_packet_delivery(manager, "s1", cited({"e1"}), 10);
  ASSERT_TRUE(first.has_value());
  // Together with the first packet this makes one more than a session may hold, so exactly the
  // first is pushed out.
  for (std::size_t i = 0; i < kDeliveriesPerSession; ++i) (void)record_packet_delivery(manager, "s1", cited({"e1"}), 10);
  EXPECT_EQ(record_observed_citations(manager, "s1", *first, {"e1"}), 0U);
  EXPECT_EQ(manager.metrics.citation_state(citation_state_key(*first, "e1")), std::nullopt);
  // Each remaining packet has one citation, so the issued total equals the packet limit. If the
  // evicted packet's state had stayed, it would be one higher.
  EXPECT_EQ(manager.metrics.citation_usage_summary().issued, kDeliveriesPerSession);

  // With 64 sessions held, a 65th evicts the one that sorts first.
  ContextManager crowded;
  const auto oldest = record_packet_delivery(crowded, "a-first", cited({"e1"}), 10);
  // Starting at 1 leaves room for a-first, so the loop ends exactly at the session limit. Adding
  // 100 keeps the numbers at three digits, and all these names sort after a-first.
  for (std::size_t i = 1; i < kDeliverySessions; ++i) {
    (void)record_packet_delivery(crowded, "s" + std::to_string(100 + i), cited({"e1"}), 10);
  }
  // At the limit nothing has been evicted yet, so the first session's packet can still be
  // reported.
  EXPECT_EQ(record_observed_citations(crowded, "a-first", *oldest, {"e1"}), 1U);
  (void)record_packet_delivery(crowded, "z-last", cited({"e1"}), 10);
  // The report just above did not save a-first: recent use plays no part in who is evicted.
  EXPECT_EQ(record_observed_citations(crowded, "a-first", *oldest, {"e1"}), 0U);
  // One citation state left with a-first and one came with z-last, so the total stays at one per
  // held session.
  EXPECT_EQ(crowded.metrics.citation_usage_summary().issued, kDeliverySessions);

  // Releasing a session's state drops its packets the same way.
  drop_session_state(manager, "s1");
  EXPECT_EQ(manager.metrics.citation_usage_summary().issued, 0U);
}

// The citations an agent reports as used count once each in the project's
// usage, as the status shows it.
TEST(PacketDeliveries, UsedCitationsCountInTheStoredUsage) {
  testing::ScopedTempDir dir;
  auto store = *ContextStore::open((dir.path() / "project-context.sqlite3").string());
  ContextManager manager;
  // A citation report finds the database through the session: s1 is bound to this scope, and the
  // scope's keys p and w lead to the attached store. The store calls below must therefore use the
  // same keys.
  ContextScope scope;
  scope.project_key = "p";
  scope.workspace_key = "w";
  scope.project_path = dir.path().string();
  (void)manager.acquire_registry_entry(scope);
  (void)manager.attach_store_handle("p", "w", store);
  manager.session_scopes.bind("s1", scope);

  const auto packet = record_packet_delivery(manager, "s1", cited({"e1", "e2"}), 10);
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(record_observed_citations(manager, "s1", *packet, {"e1"}), 1U);
  EXPECT_EQ(read_usage_30d(*store, "p").citations_used, 1U);
  // The second report repeats e1 and adds e2. The stored usage goes from 1 to 2, not 3, because a
  // citation already marked used is not counted again.
  EXPECT_EQ(record_observed_citations(manager, "s1", *packet, {"e1", "e2"}), 2U);
  EXPECT_EQ(read_usage_30d(*store, "p").citations_used, 2U);
  auto lock = store->lock();
  // Reads the table itself to show that the total rests on one used row for each citation.
  EXPECT_EQ(*lock->query_value<std::int64_t>("SELECT COUNT(*) FROM pc_citations WHERE used = 1"), 2);
}

TEST(CompileTelemetry, RecordsCountersLastValuesAndTheDaysUsage) {
  testing::ScopedTempDir dir;
  auto store = *ContextStore::open((dir.path() / "project-context.sqlite3").string());
  ContextManager manager;
  // Names the store and keys that receive the day's usage. Passing no scope, as the loop at the
  // end does, leaves the in-memory counters and records working.
  const TelemetryStore scope{store, "p", "w"};
  record_compile_telemetry(manager, PacketAbstained{.reason = PacketAbstention::kDeadline}, "claude_code", "s1",
                           " lookup ", scope);
  EXPECT_EQ(manager.metrics.read_last_abstention(), "deadline");
  // The session id is deliberately overlong at 200 characters. The record checked below keeps 120
  // of them, which bounds what a caller can make the ledger hold.
  record_compile_telemetry(manager, PacketUnavailable{.reason = "panic"}, "claude_code", std::string(200, 's'),
                           "initial", scope);
  EXPECT_EQ(manager.metrics.read_last_abstention(), "deadline") << "unavailability is no abstention";
  CompiledPacket compiled{.text = "x", .parts = {}};
  // Only the character count and latency are set. The token estimate of 3 found in the record
  // below is derived from these 10 characters when the compile is recorded.
  compiled.stats.injected_chars = 10;
  compiled.stats.latency_ms = 12;
  record_compile_telemetry(manager, compiled, "claude_code", "s1", "initial", scope);
  // Every outcome counts as a compilation, so the total of 3 is one abstained, one unavailable and
  // one compiled.
  EXPECT_EQ(manager.metrics.counter_value("compilations"), 3U);
  EXPECT_EQ(manager.metrics.counter_value("abstained"), 1U);
  EXPECT_EQ(manager.metrics.counter_value("unavailable"), 1U);
  EXPECT_EQ(manager.metrics.counter_value("compiled"), 1U);
  EXPECT_EQ(manager.metrics.last_compile_latency_ms(), 12U);
  const auto records = manager.compile_records.snapshot();
  ASSERT_EQ(records.size(), 3U);
  // Records come back oldest first, and the phase passed as a padded " lookup " is stored trimmed.
  EXPECT_EQ(records[0].phase, "lookup");
  EXPECT_EQ(records[1].session_id.size(), 120U);
  EXPECT_EQ(records[2].stats.estimated_tokens, 3U);
  // The stored usage has a compiled and an abstained packet. The unavailable outcome adds to
  // neither.
  const UsageSummary usage = read_usage_30d(*store, "p");
  EXPECT_EQ(usage.packets_compiled, 1U);
  EXPECT_EQ(usage.abstentions, 1U);
  // Sixty more would make 63 records, and the ledger keeps just its fixed number of recent ones.
  for (int i = 0; i < 60; ++i) record_compile_telemetry(manager, compiled, "claude_code", "s1", "initial", std::nullopt);
  EXPECT_EQ(manager.compile_records.snapshot().size(), kRecentCompileRecords);
}

// A finished turn of a bound session queues one job of the paths it
// touched; a session without a scope, or another signal, queues nothing.
TEST(PromptEngine, ATurnEndQueuesAPostTurnJobForTheSessionsWorkspace) {
  settings::ProjectContextConfig config;
  // The engine must be on here, because a disabled manager refuses phase events.
  config.enabled = true;
  auto manager = std::make_shared<ContextManager>(ContextManagerOptions{.config_override = config});
  ManagerPromptContextEngine engine(manager);
  ContextScope scope;
  scope.project_key = "p";
  scope.workspace_key = "w";
  scope.project_path = "/ws";
  manager->session_scopes.bind("s1", scope);
  // The event is accepted and recorded although s2 has no scope. The return value says that the
  // event was taken, not that a job was queued.
  EXPECT_TRUE(engine.record_session_phase_metrics("s2", "turn_complete", {}, std::nullopt));
  EXPECT_FALSE(engine.record_session_phase_metrics("s1", "unknown", {}, std::nullopt));
  EXPECT_TRUE(engine.record_session_phase_metrics("s1", "read", {"src/a.rs"}, std::nullopt));
  EXPECT_TRUE(manager->jobs.snapshot().empty());
  // The event that ends the turn carries no path of its own, so the job's path must come from the
  // earlier read.
  EXPECT_TRUE(engine.record_session_phase_metrics("s1", "turn_complete", {}, std::nullopt));
  const auto jobs = manager->jobs.snapshot();
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_EQ(jobs.front().reason, TriggerReason::kPostTurn);
  EXPECT_EQ(jobs.front().workspace_key, "w");
  EXPECT_THAT(jobs.front().paths, ::testing::ElementsAre("src/a.rs"));
  // Ending the turn does not clear its paths. They stay readable until a new turn replaces the
  // record.
  EXPECT_THAT(engine.session_work_paths("s1"), ::testing::ElementsAre("src/a.rs"));
  // The scope sets a project path and no separate workspace root, and the project path is what
  // comes back as the root.
  EXPECT_EQ(engine.session_scope("s1")->workspace_root, "/ws");
  // The turn's file and store work runs on the blocking pool with its own
  // hold on the manager (the test and the engine hold the other two): it
  // ends before the test does, or it would outlive the process's statics.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The deadline keeps a stuck job from hanging the run. The check after the loop then fails
  // because a third owner is still there.
  while (manager.use_count() > 2 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(manager.use_count(), 2);
}

}  // namespace
}  // namespace qz::project_context
