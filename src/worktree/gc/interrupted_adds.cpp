/*
 * Keeps one JSON note on disk for each running worktree add and, at start-up, undoes the adds
 * whose notes are still there. A note is written before the add and cleared after it, so a note
 * that is found marks an add that did not get that far. Settling lists the notes, reads the
 * session rows once, and then either finishes with a note and deletes it or keeps it with a reason
 * for the next start. Writing and settling must use the same data folder, or the notes are not
 * found.
 */
#include "worktree/gc/interrupted_adds.hpp"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/abandoned_temporaries.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "storage/database.hpp"
#include "storage/records/session_rows.hpp"
#include "worktree/create/worktree_rollback.hpp"
#include "worktree/receipts/workspace_receipts.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/removal/unfinished_add.hpp"

namespace qz::worktree {
namespace interrupted_adds_detail {

constexpr std::string_view kFolder = "worktree-adds";
constexpr std::string_view kSuffix = ".json";

Result<void, std::string> write_note(const std::filesystem::path& note, const NotedWorktreeAdd& add) {
  if (auto created = fs::create_private_dirs(note.parent_path()); !created.has_value()) {
    return fail("Could not note the worktree add: " + created.error().display());
  }
  if (auto written = fs::write_file_atomically(note, json::encode_text(add)); !written.has_value()) {
    return fail("Could not note the worktree add: " + written.error().display());
  }
  return {};
}

// Why the noted add stays for now: `because` is what the note keeps, so
// that a later start keeping it for the same reason stays quiet.
struct Kept {
  std::string because;
  // Goes only into the report, not into the note, so a changed error text under the same reason
  // does not count as news.
  std::string detail;
};

// Undoes one noted add; why it stays, nothing once it is done with.
std::optional<Kept> settle_one(const std::vector<storage::PersistedSession>& rows, const NotedWorktreeAdd& add,
                               std::FILE* err) {
  const std::filesystem::path project(add.project);
  const std::filesystem::path checkout(add.checkout);
  // Git's registry of the project's worktrees went with its folder.
  std::error_code missing;
  if (!std::filesystem::is_directory(project, missing)) return std::nullopt;
  for (const auto& row : rows) {
    // Both sides go through registry_path_key, so two spellings with the same key count as one
    // checkout. A session that uses it makes it regular work: the note goes and the checkout
    // stays.
    if (row.worktree_path && registry_path_key(*row.worktree_path) == registry_path_key(checkout)) {
      fmt::print(err, "[startup] Kept the checkout {} of an interrupted worktree add: session {} uses it\n",
                 add.checkout, row.id);
      return std::nullopt;
    }
  }
  // Git's half-made add is settled before the rollback, and only after the writer proof, since
  // settling may change a checkout some process is still writing.
  if (is_unfinished_worktree_add(checkout)) {
    if (auto proven = prove_workspace_writers_absent(checkout); !proven) {
      return Kept{"writer absence was not proven", proven.error().display()};
    }
    if (settle_unfinished_worktree_add(project, checkout) == UnfinishedAddSettlement::kKept) {
      return Kept{"git's unfinished add could not be settled", "the log names why"};
    }
  }
  // The start commit lets the rollback tell a branch still where the add created it from one that
  // has moved on.
  if (!rollback_failed_worktree_add(project, checkout, add.branch, RollbackMode::kFreshBranch, add.start_commit)) {
    return Kept{"its rollback was incomplete", "the log names what was kept"};
  }
  fmt::print(err, "[startup] Undid the interrupted worktree add {} of {} (branch {})\n", add.checkout, add.project,
             add.branch);
  return std::nullopt;
}

}  // namespace interrupted_adds_detail

Result<std::optional<std::filesystem::path>, std::string> note_worktree_add(const NotedWorktreeAdd& add) {
  using namespace interrupted_adds_detail;
  const auto data = platform::resolve_app_paths().data;
  // An empty answer is not a failure: the add may go ahead without a note, and
  // clear_worktree_add_note accepts the empty value.
  if (!data) return std::optional<std::filesystem::path>();
  // A new UUID for each note keeps adds that run at the same time from overwriting one another.
  std::filesystem::path note = *data / kFolder / (ids::new_uuid_v4() + std::string(kSuffix));
  QZ_TRY_VOID(write_note(note, add));
  return std::optional<std::filesystem::path>(std::move(note));
}

void clear_worktree_add_note(const std::optional<std::filesystem::path>& note) {
  if (!note) return;
  std::error_code ignored;
  std::filesystem::remove(*note, ignored);
}

void settle_interrupted_worktree_adds(storage::Database& database, const std::filesystem::path& data_dir,
                                      std::FILE* err) {
  using namespace interrupted_adds_detail;
  // Listed first: a note that stays is rewritten in the same folder.
  std::vector<std::filesystem::path> notes;
  std::error_code error;
  std::filesystem::directory_iterator it(data_dir / kFolder, error);
  // A folder that does not exist sets the error at once, so the list stays empty and the database
  // is not touched. An error midway ends the listing with the notes found so far.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!fs::is_temporary_name(name) && it->path().extension() == kSuffix) notes.push_back(it->path());
  }
  if (notes.empty()) return;
  auto rows = storage::list_session_rows(database);
  // Without the rows nobody can tell whether a session uses a checkout, so nothing is undone and
  // each note stays for a later start.
  if (!rows.has_value()) {
    fmt::print(err, "[startup] Could not list sessions for the interrupted worktree adds: {}\n",
               rows.error().display());
    std::fflush(err);
    return;
  }
  for (const auto& note : notes) {
    auto text = fs::read_file(note);
    std::optional<NotedWorktreeAdd> add;
    if (text.has_value()) {
      if (auto decoded = json::decode_text<NotedWorktreeAdd>(*text); decoded.has_value()) add = std::move(*decoded);
    }
    // Reached when the file cannot be read or decoded: it names no project or checkout to act on.
    if (!add) {
      fmt::print(err, "[startup] Dropped unreadable worktree add note {}\n", note.string());
      clear_worktree_add_note(note);
      continue;
    }
    auto kept = settle_one(*rows, *add, err);
    if (!kept) {
      clear_worktree_add_note(note);
      continue;
    }
    // The first start that keeps an add finds no stored reason, so it reports and stores one. A
    // second start with the same reason stops here in silence; a different reason is reported and
    // stored again.
    if (add->kept_because == kept->because) continue;
    fmt::print(err, "[startup] Kept what the interrupted worktree add {} left: {} ({}). The next start looks at it "
               "again.\n",
               add->checkout, kept->because, kept->detail);
    add->kept_because = std::move(kept->because);
    // When this write fails, the stored reason stays as it was, so the next start reports again.
    if (auto rewritten = write_note(note, *add); !rewritten.has_value()) fmt::print(err, "[startup] {}\n", rewritten.error());
  }
  std::fflush(err);
}

}  // namespace qz::worktree
