/*
 * Tests the proofs that a workspace or a command gate has no process left that could still use it.
 * The fixture writes ownership receipts into a private store with a chosen kind, binding, child
 * and owner, and then asks for a proof; the answer is either `absent` or the error text that names
 * what blocks. The test process itself serves as a live identity and a reaped child as a gone one,
 * so one receipt shape can be made to block or to pass. One test adds real processes that have no
 * receipt, and the last one checks the path comparison alone.
 */
#include "worktree/receipts/workspace_receipts.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agents/process/ownership_context.hpp"
#include "core/ids/ids.hpp"
#include "platform/process/contained_spawn.hpp"
#include "platform/process/process_identity.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;
using agents::OwnedProcessKind;
using agents::OsProcessIdentity;

// A pid that named a process a moment ago and names none now.
std::uint32_t reaped_pid() {
  // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
  // buffers it copied from the test runner.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The pid names no process only because waitpid has collected the child; an exited child that
  // nobody waited for would still hold its number.
  return static_cast<std::uint32_t>(child);
}

// Pairs the pid with the birth identity read for it, so the result names this very process, which
// outlives every proof made in a test.
OsProcessIdentity live_self() {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  return {pid, process::read_birth_identity(pid).value_or("")};
}

// The made-up birth string keeps the pair from naming a later process that happens to be given the
// same pid.
OsProcessIdentity gone_process() { return {reaped_pid(), "linux-start:gone:1"}; }

// The store and the workspace lie in separate temp directories, so receipt files never sit in the
// tree whose absence of processes is being proven.
class WorkspaceReceiptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must really exist, because one test starts processes that work in it.
    fs::create_directories(workspace_);
    store_ = agents::ownership_context_for(data_.path(), {.instance_id = ids::new_uuid_v4(), .process = live_self()});
  }

  // Returns the receipt's file.
  fs::path add(OwnedProcessKind kind, std::optional<std::string> bound_to, OsProcessIdentity child,
               OsProcessIdentity owner, std::string session_id = "session-1") {
    // The store's directories have to be there before a record is published. A failure here is
    // reported by EXPECT and the helper still runs on.
    EXPECT_TRUE(agents::create_ownership_directories(store_).has_value());
    agents::PersistedProcessRecord record;
    record.record_id = ids::new_uuid_v4();
    // Each receipt gets a fresh instance id, so even one owned by live_self() does not carry the
    // instance id of the store's own context.
    record.owner = {.instance_id = ids::new_uuid_v4(), .process = std::move(owner)};
    record.child = std::move(child);
    record.kind = kind;
    record.session_id = std::move(session_id);
    // A nullopt leaves the receipt bound to no workspace, which the unbound and command-gate tests
    // rely on.
    record.workspace_path = std::move(bound_to);
    record.registered_at = "2026-01-01T00:00:00+00:00";
    EXPECT_TRUE(agents::publish_ownership_record_file(store_, record).has_value());
    return agents::ownership_record_path(store_, record.record_id).value_or(fs::path());
  }

  // The receipt as a newer build would write it: a kind this build does not know.
  static void make_newer_kind(const fs::path& receipt) {
    std::string text = qz::testing::read_text_file(receipt);
    // Works only on a receipt added as kBuildProcess: for another kind find() returns npos and
    // replace() throws std::out_of_range.
    const std::string known = "\"build_process\"";
    text.replace(text.find(known), known.size(), "\"quantum_build\"");
    qz::testing::write_text_file(receipt, text);
  }

  // Folds success and failure into one string, so a failed expectation prints the actual reason.
  [[nodiscard]] std::string proof(ReceiptScope scope) const {
    auto proven = prove_workspace_processes_absent(store_, workspace_.string(), scope);
    return proven.has_value() ? "absent" : proven.error().display();
  }

  qz::testing::ScopedTempDir data_;
  qz::testing::ScopedTempDir folders_;
  // Must stay declared after folders_, whose path its initializer reads. The two levels give tests
  // a parent folder `project` and room for an unrelated `elsewhere`.
  fs::path workspace_ = folders_.path() / "project" / "wt";
  agents::ProcessOwnershipContext store_;
};

TEST_F(WorkspaceReceiptsTest, EmptyStoreAndProbesProveAbsence) {
  EXPECT_EQ(proof(ReceiptScope::kWriters), "absent");
  // The probe is alive and bound to this very workspace, so its kind is what keeps it from
  // blocking.
  add(OwnedProcessKind::kCodexAuthProbe, workspace_.string(), live_self(), live_self());
  EXPECT_EQ(proof(ReceiptScope::kWriters), "absent");
}

TEST_F(WorkspaceReceiptsTest, ALiveLanguageServerOfTheParentFolderBlocksWritersOnly) {
  // The receipt names `project` while the workspace is `project/wt`. A folder above the workspace
  // is related to it for kWriters but not for kLanguageServers.
  add(OwnedProcessKind::kLanguageServer, (folders_.path() / "project").string(), live_self(), live_self());
  EXPECT_EQ(proof(ReceiptScope::kLanguageServers), "absent");
  EXPECT_NE(proof(ReceiptScope::kWriters).find("still owns process " + std::to_string(::getpid())),
            std::string::npos);
}

TEST_F(WorkspaceReceiptsTest, AGoneChildBlocksUntilItsOwnerIsGoneToo) {
  // Bound to a folder inside the workspace, with the child gone and the owner alive: the owner
  // still has to retire the receipt, so a dead child alone proves nothing.
  add(OwnedProcessKind::kBuildProcess, (workspace_ / "sub").string(), gone_process(), live_self());
  EXPECT_NE(proof(ReceiptScope::kWriters)
                .find("the live owning Quillarbor instance has not retired its exact workspace process receipt"),
            std::string::npos);

  // A second store is needed because the receipt above would go on blocking in the first one.
  qz::testing::ScopedTempDir fresh;
  store_ = agents::ownership_context_for(fresh.path(), store_.owner);
  add(OwnedProcessKind::kBuildProcess, workspace_.string(), gone_process(), gone_process());
  // Child and owner are both alive here, so only the unrelated folder lets the proof pass.
  add(OwnedProcessKind::kDevServerGroup, (folders_.path() / "elsewhere").string(), live_self(), live_self());
  EXPECT_EQ(proof(ReceiptScope::kWriters), "absent");
}

TEST_F(WorkspaceReceiptsTest, ALiveUnboundWriterIsUnverifiable) {
  // Without a path the receipt cannot be ruled out for this workspace, so a live writer blocks it.
  // The message spells the kind `BuildProcess`, not `build_process` as in the file.
  add(OwnedProcessKind::kBuildProcess, std::nullopt, live_self(), live_self());
  EXPECT_NE(proof(ReceiptScope::kWriters).find("a live legacy BuildProcess process has no workspace binding"),
            std::string::npos);
}

TEST_F(WorkspaceReceiptsTest, ANewerBuildsReceiptBlocksOnlyItsOwnWorkspace) {
  // Checked with kWriters, the wider scope, so that `absent` here means the folder made the
  // difference.
  make_newer_kind(add(OwnedProcessKind::kBuildProcess, (folders_.path() / "elsewhere").string(), live_self(), live_self()));
  EXPECT_EQ(proof(ReceiptScope::kWriters), "absent");
  // An unknown kind blocks the narrower language-server scope too, although a known build process
  // is not a language server.
  make_newer_kind(add(OwnedProcessKind::kBuildProcess, workspace_.string(), live_self(), live_self()));
  EXPECT_NE(proof(ReceiptScope::kLanguageServers)
                .find("ownership record holds process kind `quantum_build` written by a newer Quillarbor build"),
            std::string::npos);
}

TEST_F(WorkspaceReceiptsTest, CommandGateReceiptsAreBoundByTheirExecutionId) {
  const auto gate = OwnedProcessKind::kOrchestrationCommandGateGroup;
  auto gate_proof = [this] {
    auto proven = prove_command_gate_processes_absent(store_, "gate-1");
    return proven.has_value() ? std::string("absent") : proven.error().display();
  };
  // Two near misses: the right kind with another execution id, then the right id with another
  // kind. Neither may block gate-1, and being unbound they do not block the language-server proof
  // either.
  add(gate, std::nullopt, live_self(), live_self(), "gate-2");
  add(OwnedProcessKind::kBuildProcess, std::nullopt, live_self(), live_self(), "gate-1");
  EXPECT_EQ(gate_proof(), "absent");
  EXPECT_EQ(proof(ReceiptScope::kLanguageServers), "absent");

  // The receipt's file name without its extension is the registration id that ends the message.
  const auto receipt = add(gate, std::nullopt, live_self(), live_self(), "gate-1");
  EXPECT_EQ(gate_proof(), "orchestration command gate gate-1 still owns process " + std::to_string(::getpid()) +
                              " through registration " + receipt.stem().string());
}

// The execution's proof answers with the reason alone, one per way a
// receipt keeps the gate from being proven gone.
TEST_F(WorkspaceReceiptsTest, CommandGateAbsenceReasons) {
  const auto gate = OwnedProcessKind::kOrchestrationCommandGateGroup;
  // The error of this function is already the plain reason, so there is no display() call as with
  // the proof in the test above.
  auto reason = [this] {
    auto proven = prove_command_gate_process_absent(store_, "gate-1");
    return proven.has_value() ? std::string("absent") : proven.error();
  };
  // This receipt stays in the store for the whole test; with child and owner both gone it never
  // hides a later reason.
  add(gate, std::nullopt, gone_process(), gone_process(), "gate-1");
  EXPECT_EQ(reason(), "absent");

  const auto live_group = add(gate, std::nullopt, live_self(), live_self(), "gate-1");
  EXPECT_EQ(reason(), "the owned command-gate process group could not be proven absent");
  // Removed so that the next case can only answer with its own reason.
  fs::remove(live_group);

  const auto unretired = add(gate, std::nullopt, gone_process(), live_self(), "gate-1");
  EXPECT_EQ(reason(), "the live owning Quillarbor instance has not retired its exact process receipt");
  fs::remove(unretired);

  // Added as a build process so that make_newer_kind finds its text. Once the kind is unknown, the
  // matching execution id is enough to block, even with the child gone.
  const auto newer = add(OwnedProcessKind::kBuildProcess, std::nullopt, gone_process(), live_self(), "gate-1");
  make_newer_kind(newer);
  EXPECT_EQ(reason(),
            "ownership record holds process kind `quantum_build` written by a newer Quillarbor build, and its live or "
            "unverifiable owner has not retired the receipt");
}

// A writer without any receipt (it left its tree and cleared its
// environment) is still found where it works; a run this process waits for
// is its own and does not count, and the language-server proof asks only
// the receipts.
TEST_F(WorkspaceReceiptsTest, AProcessWorkingInTheWorkspaceBlocksWritersWithoutAReceipt) {
  auto own = process::spawn_held({.argv = {"/bin/sleep", "600"}, .cwd = workspace_});
  ASSERT_TRUE(own.has_value());
  auto own_run = std::move(*own).release();
  ASSERT_TRUE(own_run.has_value());
  // The sleeping run works in the workspace right now, yet it was started through the process
  // library by this process and is left out.
  EXPECT_EQ(proof(ReceiptScope::kWriters), "absent");

  // A bare fork bypasses the process library, so this child counts as a stranger although the test
  // is its parent.
  const pid_t stray = ::fork();
  if (stray == 0) {
    if (::chdir(workspace_.c_str()) == 0) ::pause();
    ::_exit(1);
  }
  const std::string expected = "workspace " + workspace_.string() + " is still used by process " +
                               std::to_string(stray) + " (its working directory)";
  std::string seen;
  // The parent cannot see when the child has finished chdir, so the proof is repeated every 10 ms
  // until the message appears or 30 seconds pass. After a timeout `seen` holds the last answer for
  // the failure output.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen != expected && std::chrono::steady_clock::now() < give_up) {
    seen = proof(ReceiptScope::kWriters);
    if (seen != expected) ::usleep(10'000);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(proof(ReceiptScope::kLanguageServers), "absent");
  ::kill(stray, SIGKILL);
  ::waitpid(stray, nullptr, 0);
  // The stray had to be killed and reaped first; the library's own run is still alive at this
  // point and still does not count.
  EXPECT_EQ(proof(ReceiptScope::kWriters), "absent");
  (void)own_run->kill();
  (void)own_run->wait_blocking();
}

TEST(WorkspacePathsRelatedTest, ComparesWholeComponents) {
  struct Case {
    const char* receipt;
    const char* workspace;
    ReceiptScope scope;
    bool related;
  };
  // `/a` against `/a/b` appears under both scopes, since only writers care about a folder above.
  // `/a/bc` starts with the text `/a/b` but is a sibling, and a trailing slash changes nothing.
  const Case cases[] = {
      {"/a/b", "/a/b", ReceiptScope::kLanguageServers, true},
      {"/a/b/c", "/a/b", ReceiptScope::kLanguageServers, true},
      {"/a", "/a/b", ReceiptScope::kLanguageServers, false},
      {"/a", "/a/b", ReceiptScope::kWriters, true},
      {"/a/bc", "/a/b", ReceiptScope::kWriters, false},
      {"/a/b/", "/a/b", ReceiptScope::kWriters, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace_paths_related(c.receipt, c.workspace, c.scope), c.related) << c.receipt << " ~ " << c.workspace;
  }
}

}  // namespace
}  // namespace qz::worktree
