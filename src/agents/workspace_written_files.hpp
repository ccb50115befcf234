#pragma once
// Files the core itself writes into a session's checkout (OpenCode's
// workspace `opencode.json`, its instructions file) are not the session's
// work: a checkout that holds nothing else is clean, its change manifest
// does not list them, and a reclaim does not call it the only copy of
// anything.
//
// What was written is recorded with the SHA-256 of its content in the
// checkout's own git folder (`quillarbor-written-files` beside its HEAD;
// for a linked worktree that folder is private to the worktree and goes
// with it). A recorded file whose content is still what was written is
// the core's; one that the user or an agent changed counts as work again.
// A project's own checkout (a shared session) keeps a record too, so its
// change manifest leaves out a file the core created there; such files stay
// when a session ends, and nothing here removes them. A file that was there
// before the core first wrote it is the user's and is never recorded. A file may be
// recorded with further forms that the agent itself turns it into (OpenCode
// stamps its schema member into a project configuration it loads); those
// are the core's too.
//
// Blocking file-system work; no lock (two writers of one checkout each
// replace the record whole, the last one wins). Nothing here fails: a
// record that cannot be read or written is logged and counts as none, so
// the files then count as work, as before.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qz::agents {

// Whether the core may treat `file` as its own when it writes it: nothing is
// there yet, or it is recorded and unchanged.
[[nodiscard]] bool is_own_workspace_file(const std::filesystem::path& file);

// Records `file` with its current content and the further `forms` of it,
// replacing older entries for it. Nothing when it is not inside a git
// checkout.
void record_written_workspace_file(const std::filesystem::path& file, std::span<const std::string> forms = {});

// The recorded files of the checkout that holds `folder` that are present
// and unchanged: absolute, below the checkout's top in its canonical form.
[[nodiscard]] std::vector<std::filesystem::path> unchanged_written_files(const std::filesystem::path& folder);

// Deletes those files (never a changed or a linked one), so that git sees
// the checkout as the session left it. Only in a linked worktree.
void remove_unchanged_written_files(const std::filesystem::path& folder);

}  // namespace qz::agents
