/*
 * Gives store tests a fresh folder and an owner that really runs, since registration and receipt
 * checks compare the owner's pid and birth identity with live processes.
 */
#pragma once
// A private process-ownership store for one test, owned by this test
// process, and a record of it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agents/process/ownership_store.hpp"
#include "core/ids/ids.hpp"
#include "platform/process/process_identity.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::testing {

inline agents::AppOwnerIdentity this_process_owner() {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  return {ids::new_uuid_v4(), {pid, *process::read_birth_identity(pid)}};
}

inline agents::PersistedProcessRecord sample_record(const agents::AppOwnerIdentity& owner) {
  agents::PersistedProcessRecord record;
  record.record_id = ids::new_uuid_v4();
  record.owner = owner;
  // An invented identity, fit for tests that only store and read records and do not look at the
  // process.
  record.child = {4242, "linux-start:boot:1"};
  record.kind = agents::OwnedProcessKind::kClaudeSession;
  record.session_id = "s-1";
  record.registered_at = "2025-03-14T09:26:53.589793200+00:00";
  return record;
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct OwnershipStoreFixture {
  // Must stay ahead of `context`: members are initialized in this order, and the context is built
  // from dir.path().
  ScopedTempDir dir;
  agents::ProcessOwnershipContext context = agents::ownership_context_for(dir.path(), this_process_owner());
};

}  // namespace qz::testing
