#pragma once
// What a project already knows about itself, turned into seed material: its
// agent memory files and decision records become notes, the rule sections
// of README.md and CLAUDE.md become the conventions text, and its package
// manifests give the stack. Files are read without following links, so a
// link in the project cannot pull in a file from elsewhere. Blocking.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::recall {

struct MemoryImportResult {
  std::string conventions;
  std::int64_t memory_notes = 0;
  std::int64_t decision_notes = 0;
};

// `.claude/memory/*.md` become module notes, `docs/adr/*.md` and
// `docs/decisions/*.md` decision notes, each only where no note file is;
// the counts are of files newly written. The first failing write ends it.
Result<MemoryImportResult, RecallVaultError> ingest_existing_project_memory(
    const std::filesystem::path& project, const std::filesystem::path& vault_root,
    const time::Clock& clock = time::system_clock());

// The title of the first "# " line, trimmed; without one, the stem with "-"
// and "_" as blanks.
[[nodiscard]] std::string markdown_title_or_fallback(std::string_view text, std::string_view stem);
// The lines after that heading, leading line feeds dropped; the whole text
// without one.
[[nodiscard]] std::string markdown_body_after_title(std::string_view text);

// "--- {file} (lang: {label}) ---\n" and the first 2000 characters of each
// package manifest in the project root; empty when there is none.
[[nodiscard]] std::string read_project_manifest_files(const std::filesystem::path& project);

}  // namespace qz::recall
