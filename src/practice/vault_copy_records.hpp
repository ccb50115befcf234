#pragma once
// The folders a backup or a restore makes beside its target before it swaps
// them in by renames: the staging copy, and the target it renames aside. Each
// run is recorded in the core's data folder before its first folder exists
// ("<data>/vault-copies/<tag>") and the record is dropped once the run is
// over, so that a run cut off by a kill is finished or undone at the next
// start and leaves no hidden copy behind.
//
// A record is a file of NUL-terminated fields (kind, stage, target, staging,
// aside): folder paths are bytes, not always valid UTF-8.

#include <cstdio>
#include <filesystem>
#include <string>

#include "practice/record_files.hpp"

namespace qz::practice {

enum class VaultCopyKind { kBackup, kRestore };

struct VaultCopyRun {
  std::filesystem::path data_dir;
  std::string tag;
  VaultCopyKind kind = VaultCopyKind::kBackup;
  std::filesystem::path target;
  std::filesystem::path staging;
  std::filesystem::path aside;
};

// Durable before it returns. `copied` says the staging copy is whole.
StudioResult record_vault_copy(const VaultCopyRun& run, bool copied);
// Never fails: a record left behind is settled at the next start.
void clear_vault_copy(const VaultCopyRun& run);

// Settles every record of `data_dir`: a whole staging copy takes the place of
// a target that is gone or damaged, and is removed otherwise; a target set
// aside comes back when nothing took its place, and is removed when the new
// one is in. Writes one "[startup] ..." line to `err` per run it settles.
void settle_interrupted_vault_copies(const std::filesystem::path& data_dir, std::FILE* err);

}  // namespace qz::practice
