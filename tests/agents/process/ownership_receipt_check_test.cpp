/*
 * Pins down when a stored process receipt keeps a session from counting as free of processes. The
 * tests register real `sleep` children in a private store, ask check_process_ownership_receipt
 * about a session and compare the full refusal text. The answer turns on the kind and session in
 * the receipt, on whether its child still runs, and on whether the owning instance is still there.
 * The steps build on one another, because a receipt stays in the store until it is removed.
 */
#include "agents/process/ownership_receipt_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/process/ownership_registration.hpp"
#include "agents/process/ownership_test_support.hpp"
#include "platform/process/contained_spawn.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;

// A live child for a record, ended on demand.
struct LiveChild {
  LiveChild() {
    auto held = process::spawn_held({.argv = {"/bin/sleep", "100"}});
    EXPECT_THAT(held, IsOk());
    auto released = std::move(*held).release();
    EXPECT_THAT(released, IsOk());
    child = std::move(*released);
    pid = static_cast<std::uint32_t>(*child->id());
  }
  LiveChild(const LiveChild&) = delete;
  LiveChild& operator=(const LiveChild&) = delete;
  ~LiveChild() {
    if (!ended) end();
  }
  // The flag is set before the first ASSERT, because a failed ASSERT returns from here and the
  // destructor would otherwise call end() a second time. The wait after the kill reaps the child,
  // so no zombie stays behind under its pid.
  void end() {
    ended = true;
    ASSERT_THAT(child->kill(), IsOk());
    ASSERT_THAT(child->wait_blocking(), IsOk());
  }
  std::optional<process::ChildProcess> child;
  bool ended = false;
  std::uint32_t pid = 0;
};

// The registration id is known only from the returned record, so the expected text is put together
// around it.
std::string unverifiable(const std::string& session, const PersistedProcessRecord& record, const std::string& why) {
  return "process absence for session " + session + " is unverifiable at registration " + record.record_id + ": " +
         why;
}

// A session's own kinds hold its proof while they run, and once ended until
// their live owner retires them; other kinds never do.
TEST(OwnershipReceiptCheckTest, SessionWithALiveProcessIsRefusedUntilItsReceiptIsRetired) {
  qz::testing::OwnershipStoreFixture store;
  EXPECT_THAT(check_process_ownership_receipt(store.context, "s-1"), IsOk());
  LiveChild server;
  // Same session and a running child, yet the check below passes: a language server is not a kind
  // that holds a session.
  ASSERT_THAT(persist_process_ownership_record(store.context, server.pid, OwnedProcessKind::kLanguageServer, "s-1", {}),
              IsOk());
  EXPECT_THAT(check_process_ownership_receipt(store.context, "s-1"), IsOk());
  LiveChild running;
  auto record =
      persist_process_ownership_record(store.context, running.pid, OwnedProcessKind::kClaudeSession, "s-1", {});
  ASSERT_THAT(record, IsOk());
  EXPECT_THAT(check_process_ownership_receipt(store.context, "s-1"),
              HasError("session s-1 still owns process " + std::to_string(running.pid) + " through registration " +
                       record->record_id));
  EXPECT_THAT(check_process_ownership_receipt(store.context, "s-2"), IsOk());
  EXPECT_THAT(check_process_ownership_receipt(store.context, "a\x01"),
              HasError("invalid Quillarbor session id \"a\\u{1}\""));

  // Ending the child only changes the reason for the refusal. Removing the record is what lets the
  // check pass.
  running.end();
  EXPECT_THAT(check_process_ownership_receipt(store.context, "s-1"),
              HasError(unverifiable("s-1", *record,
                                    "the live owning Quillarbor instance has not retired its exact process receipt")));
  ASSERT_THAT(remove_process_ownership_record(store.context, *record), IsOk());
  EXPECT_THAT(check_process_ownership_receipt(store.context, "s-1"), IsOk());
}

TEST(OwnershipReceiptCheckTest, AnUnboundReceiptHoldsEverySessionAndAGoneOwnersDoesNot) {
  qz::testing::OwnershipStoreFixture store;
  LiveChild running;
  auto legacy = persist_process_ownership_record(store.context, running.pid, OwnedProcessKind::kClaudeSession,
                                                 std::nullopt, {});
  ASSERT_THAT(legacy, IsOk());
  // Without a session in the receipt the process could belong to either one, so both are refused.
  for (const std::string session : {"s-1", "s-2"}) {
    EXPECT_THAT(check_process_ownership_receipt(store.context, session),
                HasError(unverifiable(session, *legacy, "a live legacy ClaudeSession process has no session binding")));
  }
  running.end();
  EXPECT_THAT(check_process_ownership_receipt(store.context, "s-1"),
              HasError(unverifiable("s-1", *legacy,
                                    "the live owning Quillarbor instance has not retired its legacy unbound process "
                                    "receipt")));

  // The same ended receipt left by an instance that is gone itself.
  ASSERT_THAT(remove_process_ownership_record(store.context, *legacy), IsOk());
  LiveChild owner;
  AppOwnerIdentity gone_owner = store.context.owner;
  gone_owner.instance_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The pid is that of a running process but the birth identity does not match it, which is how a
  // reused pid looks. The owner counts as gone even so, and `owner` has to stay alive until the
  // check for this to be tested.
  gone_owner.process.pid = owner.pid;
  gone_owner.process.birth_identity = "an earlier process";
  const ProcessOwnershipContext theirs = ownership_context_for(store.dir.path(), gone_owner);
  LiveChild theirs_running;
  ASSERT_THAT(persist_process_ownership_record(theirs, theirs_running.pid, OwnedProcessKind::kClaudeSession, "s-1", {}),
              IsOk());
  theirs_running.end();
  EXPECT_THAT(check_process_ownership_receipt(store.context, "s-1"), IsOk());
}

}  // namespace
}  // namespace qz::agents
