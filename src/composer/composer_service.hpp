#pragma once
// ComposerService: what the composer's attachment and skill commands call,
// one service registered among the managed state objects and built on the
// open main database.
//
// Its entry points: a pasted image saved into the project and the old
// attachments removed (`attachment_store`), each under the repository
// mutation guard over the project (the worktree lifecycle lock, then no
// supervised integration run owning it) with the store's work on the blocking
// pool; and a skill or file-based slash command expanded into a prompt
// (`skill_expansion`), whose template commands each take their own guard.
// And one run of the Claude Code CLI in a project (`oneshot_command`), with
// the CLI path the session core's checks settled on, kept in the Claude CLI
// cache it hands out. The session change manifest reads its stored
// session through this service's database and falls back to the live-session
// table the session core hands out.
//
// What the service keeps between calls: nothing but the database it was built
// on, which only the repository guard reads (the supervised runs). So it needs
// no lock or strand of its own: its calls share no memory and meet only in
// the guard's lifecycle lock and the database's own lock. The skill expansion
// reads the home folder afresh on every call.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "agents/process/oneshot_runner.hpp"
#include "composer/attachment_store.hpp"
#include "composer/skill_expansion.hpp"
#include "core/result.hpp"

namespace qz::agents::claude_code {
class ClaudeCliCache;
}
namespace qz::storage {
class Database;
}
namespace qz::confirm {
class Confirmer;
}

namespace qz::composer {

class ComposerService {
 public:
  explicit ComposerService(storage::Database& database);
  ComposerService(const ComposerService&) = delete;
  ComposerService& operator=(const ComposerService&) = delete;

  // The main database the service was built on (the session change manifest's stored sessions).
  [[nodiscard]] storage::Database& database() const { return database_; }

  // Attachments. Errors: the guard's refusal, the store's own message, or
  // the blocking job's failure text.
  boost::asio::awaitable<Result<AttachmentRecord, std::string>> save_clipboard_image(
      std::string project_path, std::vector<std::uint8_t> image_data, std::string filename);
  boost::asio::awaitable<Result<std::uint32_t, std::string>> clean_up_old_attachments(std::string project_path,
                                                                                      std::uint64_t max_age_days);

  // The skill at `source_path` expanded for the project, its template
  // commands within 10 seconds each; `confirmer` approves a project file's
  // commands (null: nobody, so they never run).
  boost::asio::awaitable<Result<ExpandedSkill, std::string>> expand_skill(const confirm::Confirmer* confirmer,
                                                                          std::string project_path,
                                                                          std::string source_path,
                                                                          std::string arguments,
                                                                          std::string cli_session_id);

  // The Claude Code CLI that `claude_cli` holds run once in the project with
  // `args`, under the project's repository guard.
  boost::asio::awaitable<Result<agents::OneshotCommandOutput, std::string>> run_oneshot_command(
      agents::claude_code::ClaudeCliCache& claude_cli, std::string project_path, std::vector<std::string> args);

 private:
  storage::Database& database_;
};

}  // namespace qz::composer
