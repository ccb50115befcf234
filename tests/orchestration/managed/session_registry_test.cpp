/*
 * Exercises the in-memory side of managed sessions without a store or an agent. Ids and owners are
 * normalised first; the registry then maps a session to one entry, and that entry's flags
 * (claimed, published, policy published, teardown requested, retired) decide which operations are
 * admitted. A writer's usual path is reserve, publish, publish the policy, arm the turn and record
 * a terminal, and the tests mostly drive it one step at a time, checking the refusal before each
 * step. The last test works on bare turn states, where the first terminal recorded is final.
 */
#include "orchestration/managed/session_registry.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/result_matchers.hpp"

namespace qz::orchestration::managed {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const OrchestrationAgentSessionOwner kOwner{"run-1", "write", 1};

// The expected texts are not compile-time constants here, so fmt needs them wrapped as runtime
// format strings; a "{}" in them stands for kId.
std::string with_id(std::string_view text) { return fmt::format(fmt::runtime(text), kId); }

// Normalising matters because ids are used as keys: two spellings of one session must not become
// two entries. Surrounding blanks, braces, the urn prefix, upper case and missing hyphens are
// accepted.
TEST(ManagedSessionIds, EveryStandardFormBecomesTheCanonicalLowerCaseForm) {
  for (const char* text : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                           "{0f8fad5b-d9cb-469f-a165-70867728950e}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                           "URN:UUID:0F8FAD5BD9CB469FA16570867728950E", "  0f8fad5bd9cb469fa16570867728950e\t"}) {
    EXPECT_THAT(agents::parse_orchestration_session_id(text), HasValue(std::string(kId))) << text;
  }
  // The first and the last have the right length and four hyphens but in the wrong places; the
  // second lacks its closing brace, and the third has a "g" among the hex digits.
  for (const char* text : {"0f8fad5b-d9cb469f-a165-70867728950e-", "{0f8fad5b-d9cb-469f-a165-70867728950e",
                           "0f8fad5g-d9cb-469f-a165-70867728950e", "0f8f-ad5bd9cb-469f-a165-70867728950e"}) {
    EXPECT_THAT(agents::parse_orchestration_session_id(text), HasError("Orchestration sessionId must be a valid UUID"))
        << text;
  }
  EXPECT_THAT(agents::parse_orchestration_session_id(" \n"), HasError("Orchestration sessionId cannot be empty"));

  struct Case {
    OrchestrationAgentSessionOwner owner;
    std::string error;
  };
  // The first row is wrong in all three fields and the second in two, so the expected texts also
  // fix the order of the checks: run, step, attempt.
  for (const Case& c : {Case{{" ", " ", 0}, "Orchestration session runId cannot be empty"},
                        Case{{"r", "\t", 0}, "Orchestration session stepId cannot be empty"},
                        Case{{"r", "s", 0}, "Orchestration session attempt must be positive"}}) {
    EXPECT_THAT(agents::check_orchestration_session_input(c.owner), HasError(c.error)) << c.error;
  }
  // The check returns a trimmed copy of the owner, and that copy is what has to be compared
  // afterwards; the raw input would not equal kOwner.
  auto trimmed = agents::check_orchestration_session_input({" run-1\n", " write ", 1});
  ASSERT_THAT(trimmed, IsOk());
  EXPECT_EQ(*trimmed, kOwner);
}

// Holds a registry with no database attached. Where a durable step matters, the test passes a
// function in its place.
class RegistryTest : public ::testing::Test {
 protected:
  // The empty last argument means that no durable step takes part in the reservation. Returns null
  // on failure, after recording it.
  EntryHandle reserve(std::string_view id = kId, OrchestrationAgentSessionOwner owner = kOwner,
                      OrchestrationSessionPurpose purpose = OrchestrationSessionPurpose::kAgentTurn) {
    auto reserved = registry.reserve(id, owner, purpose, {});
    EXPECT_THAT(reserved, IsOk());
    // The second half of the pair, which says whether the entry already existed, is dropped here.
    return reserved.has_value() ? reserved->first : nullptr;
  }
  EntryHandle live_writer() {
    EntryHandle entry = reserve();
    entry->published = true;
    entry->policy_published = true;
    return entry;
  }
  ManagedSessionRegistry registry;
};

// The uniqueness runs both ways: a session id cannot change owner or purpose, and an owner cannot
// hold a second active session for the same purpose. Repeating a reservation exactly is allowed
// and gives the same entry.
TEST_F(RegistryTest, ReservationsHoldOneOwnerPerSessionAndOneSessionPerOwner) {
  // Reserved in upper case and with a padded run id, then found again under the canonical forms.
  EntryHandle entry = reserve("0F8FAD5B-D9CB-469F-A165-70867728950E", {" run-1 ", "write", 1});
  auto again = registry.reserve(kId, kOwner, OrchestrationSessionPurpose::kAgentTurn, {});
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->first, entry);
  // True marks an entry that was there before; a caller can tell from it whether the reservation
  // is its own to undo.
  EXPECT_TRUE(again->second);
  EXPECT_THAT(registry.reserve(kId, {"run-1", "write", 2}, OrchestrationSessionPurpose::kAgentTurn, {}),
              HasError(with_id("Session {} already has a different orchestration owner")));
  EXPECT_THAT(registry.reserve(kId, kOwner, OrchestrationSessionPurpose::kPrivateReview, {}),
              HasError(with_id("Session {} already has a different orchestration owner")));
  // A new session id for an owner that is already taken. The message names the session that holds
  // the place, not the one asked for.
  EXPECT_THAT(registry.reserve("11111111-2222-3333-4444-555555555555", kOwner, OrchestrationSessionPurpose::kAgentTurn,
                               {}),
              HasError(with_id("Orchestration attempt run-1/write/1 already owns active session {} for purpose "
                               "agent_turn")));

  // A durable refusal takes the new entry out again, retired.
  auto refused = registry.reserve("11111111-2222-3333-4444-555555555555", {"run-1", "write", 2},
                                  OrchestrationSessionPurpose::kAgentTurn,
                                  [] { return Result<void, std::string>(qz::fail(std::string("store said no"))); });
  EXPECT_THAT(refused, HasError("store said no"));
  // An unknown session is a successful lookup with an empty handle, not an error; the failed
  // reservation must look the same as one never made. The earlier entry is untouched.
  EXPECT_THAT(registry.find("11111111-2222-3333-4444-555555555555"), HasValue(EntryHandle()));
  EXPECT_TRUE(registry.is_native_managed(kId));
}

// Takes one entry through its stages and tries the operations at each. The refusals name the first
// condition that is missing, so the order of the steps here is what produces each text.
TEST_F(RegistryTest, TurnOperationsFollowTheEntrysStage) {
  EntryHandle entry = reserve();
  EXPECT_THAT(registry.acquire_live_session_turn_lock(kId, kOwner),
              HasError(with_id("Session {} is not a live orchestration session")));
  entry->published = true;
  // Published is enough for the turn lock but not for a dispatch, which also needs the provider
  // policy.
  EXPECT_THAT(registry.arm_writer_turn_attestation(kId, kOwner),
              HasError(with_id("Session {} cannot dispatch before its frozen provider policy is configured")));
  EXPECT_THAT(registry.publish_writer_policy(kId, kOwner), IsOk());
  // Never armed: a failed dispatch records nothing.
  EXPECT_THAT(registry.fail_writer_dispatch(kId, kOwner, "pipe closed"), IsOk());
  EXPECT_FALSE((*entry->turn_state.lock())->has_terminal());
  // A turn can be armed once per entry; the second attempt is refused even though nothing has been
  // sent.
  EXPECT_THAT(registry.arm_writer_turn_attestation(kId, kOwner), IsOk());
  EXPECT_THAT(registry.arm_writer_turn_attestation(kId, kOwner),
              HasError(with_id("Session {} already dispatched its managed orchestration turn")));
  // A known session with the wrong attempt and an unknown session are told apart, and both checks
  // come before any look at the turn.
  EXPECT_THAT(registry.acquire_live_session_turn_lock(kId, {"run-1", "write", 2}),
              HasError(with_id("Session {} is owned by a different orchestration attempt")));
  EXPECT_THAT(registry.acquire_live_session_turn_lock("22222222-2222-3333-4444-555555555555", kOwner),
              HasError("Session 22222222-2222-3333-4444-555555555555 is not owned by the orchestrator"));

  // Teardown closes the door to new work but not to the work of stopping: the lock for a live turn
  // is refused, while the stop path still gets the same lock.
  entry->request_teardown();
  EXPECT_THAT(registry.acquire_live_session_turn_lock(kId, kOwner),
              HasError(with_id("Session {} orchestration cancellation is in progress")));
  EXPECT_THAT(registry.acquire_session_turn_lock_for_stop(kId, kOwner), HasValue(entry->turn_lock));
  EXPECT_THAT(registry.require_live_agent_turn_session(kId, kOwner),
              HasError(with_id("Session {} is not a live orchestration session")));
  // The same call recorded nothing before the turn was armed. Now it leaves a terminal, and
  // because teardown was requested the message says that the dispatch was cancelled.
  EXPECT_THAT(registry.fail_writer_dispatch(kId, kOwner, "pipe closed"), IsOk());
  auto turn = entry->turn_state.lock();
  ASSERT_THAT(turn, IsOk());
  const auto* failed = std::get_if<FailedTerminal>(&(*turn)->terminal);
  ASSERT_NE(failed, nullptr);
  EXPECT_THAT(failed->message, ::testing::HasSubstr("Managed agent prompt dispatch was cancelled by orchestration "
                                                    "teardown: pipe closed"));
}

// Purpose limits what an entry may do. A materialization session may take the turn lock but none
// of the writer's operations; a private review session is refused the live lock as well.
TEST_F(RegistryTest, MaterializationAndReviewEntriesAreRefusedTurnWork) {
  EntryHandle materializer = reserve(kId, kOwner, OrchestrationSessionPurpose::kWorkspaceMaterialization);
  materializer->published = true;
  EXPECT_THAT(registry.acquire_live_session_turn_lock(kId, kOwner), HasValue(materializer->turn_lock));
  EXPECT_THAT(registry.acquire_session_turn_lock_for_stop(kId, kOwner), HasValue(materializer->turn_lock));
  EXPECT_THAT(registry.require_live_agent_turn_session(kId, kOwner),
              HasError(with_id("Session {} is a private review capability, not an agent-turn session")));
  EXPECT_THAT(registry.arm_writer_turn_attestation(kId, kOwner),
              HasError(with_id("Session {} cannot arm writer attestation from a private review capability")));
  EXPECT_THAT(registry.fail_writer_dispatch(kId, kOwner, "x"),
              HasError(with_id("Session {} cannot fail writer dispatch from a private review capability")));
  // The messages speak of a private review capability for materialization entries too, so the text
  // alone does not tell the two purposes apart.
  EXPECT_THAT(registry.publish_writer_policy(kId, kOwner),
              HasError(with_id("Session {} cannot publish writer policy from a private review capability")));

  constexpr const char* kReviewer = "33333333-2222-3333-4444-555555555555";
  // A second owner and id, since the materializer above is still registered under the first.
  EntryHandle reviewer = reserve(kReviewer, {"run-1", "review", 1}, OrchestrationSessionPurpose::kPrivateReview);
  reviewer->published = true;
  EXPECT_THAT(registry.acquire_live_session_turn_lock(kReviewer, {"run-1", "review", 1}),
              HasError(std::string("Session ") + kReviewer +
                       " is a private review capability and requires backend cleanup"));
}

// Retiring by id takes whatever entry is there, while the exact form takes an entry only if it is
// still the same object. That keeps a late cleanup of an old spawn from removing its successor.
TEST_F(RegistryTest, RetirementIsExactAndSurvivesAPoisonedRegistry) {
  EntryHandle old_entry = reserve();
  registry.retire_session_registry_entry(kId);
  EXPECT_TRUE(old_entry->retired);
  EntryHandle replacement = reserve();
  // The old entry and the replacement share id, owner and purpose, and differ only as objects.
  EXPECT_FALSE(registry.retire_exact_session_entry(kId, old_entry));
  EXPECT_THAT(registry.find(kId), HasValue(replacement));

  EntryHandle torn_down = reserve("44444444-2222-3333-4444-555555555555", {"run-1", "check", 1});
  torn_down->request_teardown();
  reserve("55555555-2222-3333-4444-555555555555", {"run-2", "write", 1});
  auto listed = registry.list_run_session_entries(" run-1 ");
  ASSERT_THAT(listed, IsOk());
  // The two are the replacement and the entry under teardown: a torn-down entry is still listed
  // until it is retired, while the one of run-2 is left out.
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_THAT(registry.list_run_session_entries(" "), HasError("Orchestration session runId cannot be empty"));

  // Lookups and turn operations fail from here on, but exact retirement still works, so a teardown
  // can finish even when the registry reports itself unavailable.
  registry.poison_for_tests();
  EXPECT_THAT(registry.find(kId), HasError("Orchestration session registry is unavailable"));
  EXPECT_THAT(registry.acquire_live_session_turn_lock(kId, kOwner), HasError("Orchestration session registry is unavailable"));
  EXPECT_TRUE(registry.retire_exact_session_entry(kId, replacement));
  EXPECT_TRUE(replacement->retired);
}

// Three reservations of the same session meet three outcomes: one already claimed, one whose
// durable release is refused, and one that is really given back.
TEST_F(RegistryTest, ReleaseGivesBackOnlyAReservationNobodyClaimed) {
  int durable_calls = 0;
  bool durable_answer = true;
  // Takes the place of the store: it counts the calls and answers as the test sets it, true
  // meaning that the durable reservation was released.
  registry.set_durable_release([&](const std::string&, const OrchestrationAgentSessionOwner&,
                                   OrchestrationSessionPurpose) -> Result<bool, std::string> {
    ++durable_calls;
    return durable_answer;
  });
  const auto agent_turn = agents::OrchestrationReleasableSessionPurpose::kAgentTurn;
  EntryHandle claimed = reserve();
  claimed->claimed = true;
  // Releasing a claimed entry succeeds without doing anything. It belongs to the spawn now, so
  // neither teardown nor the durable release may be triggered from here.
  EXPECT_THAT(registry.release_reservation(kId, kOwner, agent_turn), IsOk());
  EXPECT_FALSE(claimed->teardown_requested);
  EXPECT_EQ(durable_calls, 0);
  EXPECT_THAT(registry.release_reservation(kId, kOwner, agents::OrchestrationReleasableSessionPurpose::kWorkspaceMaterialization),
              HasError(with_id("Session {} reservation belongs to a different orchestration owner or purpose")));
  // Each stage ends by retiring its entry, because reserving again would otherwise return the old
  // one with its flags.
  registry.retire_session_registry_entry(kId);

  EntryHandle materialized = reserve();
  durable_answer = false;
  EXPECT_THAT(registry.release_reservation(kId, kOwner, agent_turn),
              HasError(with_id("Session {} acquired durable materialization and its reservation cannot be released")));
  // Teardown is requested before the durable answer is known and is not taken back on refusal, so
  // no spawn can start on the entry meanwhile. It stays registered, because there is something
  // durable left to clean up.
  EXPECT_TRUE(materialized->teardown_requested);
  EXPECT_FALSE(materialized->retired);
  registry.retire_session_registry_entry(kId);

  EntryHandle reserved = reserve();
  durable_answer = true;
  EXPECT_THAT(registry.release_reservation(kId, kOwner, agent_turn), IsOk());
  EXPECT_TRUE(reserved->teardown_requested);
  // Only when the durable release has succeeded does the entry leave the registry.
  EXPECT_TRUE(reserved->retired);
  EXPECT_FALSE(registry.is_native_managed(kId));
}

// The attestation belongs to the time between claim and publication of a spawn. The first verdict
// stands: repeating it is harmless, contradicting it is an error and changes nothing.
TEST_F(RegistryTest, PolicyAttestationIsPublishedOnceWithinTheSpawn) {
  EXPECT_THAT(registry.publish_policy_attestation(kId, std::nullopt),
              HasError(with_id("Session {} is not owned by the orchestrator")));
  EntryHandle entry = reserve();
  EXPECT_THAT(registry.publish_policy_attestation(kId, std::nullopt),
              HasError(with_id("Session {} cannot publish Claude policy outside its active spawn")));
  entry->claimed = true;
  EXPECT_THAT(registry.publish_policy_attestation(kId, std::nullopt), IsOk());
  // The same verdict again is accepted, so a provider that reports twice does not fail its
  // session.
  EXPECT_THAT(registry.publish_policy_attestation(kId, std::nullopt), IsOk());
  EXPECT_THAT(registry.publish_policy_attestation(kId, std::string("mode default")),
              HasError(with_id("Session {} emitted contradictory Claude policy attestations")));
  EXPECT_EQ((*entry->policy_attestation.lock())->kind, PolicyAttestation::Kind::kAttested);

  // A rejection keeps its first 16,384 characters, not bytes, and a later
  // rejection that differs only beyond them is the same verdict.
  constexpr const char* kRejected = "44444444-2222-3333-4444-555555555555";
  EntryHandle rejected = reserve(kRejected, {"run-1", "other", 1});
  rejected->claimed = true;
  std::string long_reason;
  // Each "é" is one character but two bytes, so the text has 16,384 characters in 32,768 bytes. A
  // limit counted in bytes would cut it in half.
  for (int i = 0; i < 16'384; ++i) long_reason += "\xc3\xa9";
  EXPECT_THAT(registry.publish_policy_attestation(kRejected, long_reason + "tail one"), IsOk());
  // "tail one" lies beyond the limit and is gone from the stored reason, so the rejection that
  // ends in "tail two" shortens to the same text and counts as a repetition.
  EXPECT_EQ((*rejected->policy_attestation.lock())->reason, long_reason);
  EXPECT_THAT(registry.publish_policy_attestation(kRejected, long_reason + "tail two"), IsOk());
}

// Recording works on a TurnState alone. A result counts only with both token counts; without them
// even a success is stored as a failure that lists what is missing.
TEST(ManagedTurnState, TheFirstTerminalWinsAndIncompleteUsageCannotBeAttested) {
  TurnState output_only;
  output_only.output_tokens = 4;
  // The outcome passed in is success, but with only output_tokens known it becomes a failure.
  // Since there is no diagnostic, a standard sentence takes its place.
  record_managed_terminal(output_only, TerminalOutcome::kSucceeded, std::nullopt);
  EXPECT_EQ(std::get<FailedTerminal>(output_only.terminal).message,
            "Provider usage attestation unavailable after dispatch: Managed agent reached a native terminal without "
            "complete usage; missing input_tokens");

  TurnState none;
  // The given diagnostic is kept between the fixed opening phrase and the list of missing counts,
  // here both of them.
  record_managed_terminal(none, TerminalOutcome::kFailed, std::string("provider crashed"));
  EXPECT_EQ(std::get<FailedTerminal>(none.terminal).message,
            "Provider usage attestation unavailable after dispatch: provider crashed; missing input_tokens, "
            "output_tokens");
  // The diagnostic is trimmed before it is opened by the phrase, which it
  // is not given twice.
  for (const std::string diagnostic :
       {"  provider crashed", " Provider usage attestation unavailable after dispatch: provider crashed"}) {
    TurnState blank;
    record_managed_terminal(blank, TerminalOutcome::kFailed, diagnostic);
    EXPECT_EQ(std::get<FailedTerminal>(blank.terminal).message,
              "Provider usage attestation unavailable after dispatch: provider crashed; missing input_tokens, "
              "output_tokens")
        << diagnostic;
  }

  TurnState complete;
  complete.input_tokens = 10;
  complete.output_tokens = 5;
  complete.cost_usd = 0.25;
  // The output joins the finished segments and the current one with line breaks and skips the
  // empty segment: "first", "" and "second" give "first\nsecond" with a single break.
  complete.segments = {"first", ""};
  complete.current_segment = "second";
  record_managed_terminal(complete, TerminalOutcome::kSucceeded, std::nullopt);
  // The turn already has its terminal, so this must change neither the envelope nor failure_text.
  record_turn_failure(complete, TerminalOutcome::kFailed, "too late");
  const auto& envelope = std::get<ManagedTerminalEnvelope>(complete.terminal);
  EXPECT_EQ(envelope.output, json::Value("first\nsecond"));
  EXPECT_EQ(envelope.outcome, TerminalOutcome::kSucceeded);
  EXPECT_EQ(complete.failure_text, std::nullopt);

  // A failure reported by the provider itself is closer to the cause than the later dispatch
  // error, so the earlier text is the one that reaches the terminal.
  TurnState earlier_failure;
  earlier_failure.failure_text = "the provider's own error";
  record_turn_failure(earlier_failure, TerminalOutcome::kFailed, "dispatch failed");
  EXPECT_THAT(std::get<FailedTerminal>(earlier_failure.terminal).message,
              ::testing::HasSubstr("the provider's own error; missing"));

  // A turn that was never dispatched cannot have used anything, so the cancellation can state zero
  // tokens and zero cost as complete usage. It therefore yields an envelope with the outcome
  // cancelled, not a failure over missing counts.
  TurnState never_dispatched;
  record_teardown_cancellation(never_dispatched, kTeardownBeforeEnvelope);
  const auto& cancelled = std::get<ManagedTerminalEnvelope>(never_dispatched.terminal);
  EXPECT_EQ(cancelled.outcome, TerminalOutcome::kCancelled);
  EXPECT_EQ(cancelled.cost_usd, 0.0);
  EXPECT_EQ(cancelled.input_tokens + cancelled.output_tokens, 0u);
}

}  // namespace
}  // namespace qz::orchestration::managed
