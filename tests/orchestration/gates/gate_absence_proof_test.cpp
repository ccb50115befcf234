/*
 * Checks that a gate's processes are proven gone from ownership records on disk. The data folder
 * is redirected to a temporary one, a record for the test's own process is published there, and
 * the proof is asked before and after.
 */
#include "orchestration/gates/gate_absence_proof.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_store.hpp"
#include "core/ids/ids.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/process/process_identity.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::orchestration {
namespace {

// The proof reads the receipts of the data folder, whatever is in memory:
// a live command-gate group bound to the execution keeps it unproven.
TEST(CommandGateAbsence, ReadsTheDurableReceipts) {
  qz::testing::ScopedTempDir data;
  // This must be set before the first proof and before the paths are resolved, so that both use
  // the temporary folder.
  qz::testing::ScopedEnv home("XDG_DATA_HOME", data.path().string());
  auto runtime = rt::Runtime::start(1);
  const auto prove = [&](std::string id) {
    return qz::testing::block_on(runtime->executor(), prove_command_gate_absence(std::move(id)));
  };
  EXPECT_TRUE(prove("exec-1").has_value());

  auto store = agents::resolve_process_ownership_paths();
  ASSERT_TRUE(store.has_value()) << store.error().display();
  ASSERT_TRUE(agents::create_ownership_directories(*store).has_value());
  // The test's own process serves as the child because it is certain to be alive while the proof
  // runs.
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const auto birth = process::read_birth_identity(pid);
  ASSERT_TRUE(birth.has_value());
  agents::PersistedProcessRecord record;
  record.record_id = ids::new_uuid_v4();
  record.owner = store->owner;
  record.child = {pid, *birth};
  record.kind = agents::OwnedProcessKind::kOrchestrationCommandGateGroup;
  // The session id holds the execution id, which ties this record to the gate being asked about.
  record.session_id = "exec-1";
  record.registered_at = "2026-01-01T00:00:00+00:00";
  ASSERT_TRUE(agents::publish_ownership_record_file(*store, record).has_value());

  EXPECT_EQ(prove("exec-1").error(),
            "Command gate exact process absence is not proven: the owned command-gate process group could not be "
            "proven absent");
  // The live record is still there, so this shows that it blocks only the execution it names.
  EXPECT_TRUE(prove("exec-2").has_value());
  runtime->shutdown();
}

}  // namespace
}  // namespace qz::orchestration
