/*
 * Runs the composer's attachment, skill and one-shot CLI operations on top of the shared database.
 * The two attachment calls pack their arguments into a closure and pass it to one helper, which
 * takes the repository guard, runs the closure on the blocking pool and releases the guard. The
 * other two hand over to free functions of the same name.
 */
#include "composer/composer_service.hpp"

#include <chrono>
#include <string_view>
#include <utility>

#include "agents/user_folders.hpp"
#include "composer/oneshot_command.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "merge_integration/repository_mutation_guard.hpp"

namespace qz::composer {

namespace {

// `work` on the blocking pool while the guard over the project is held.
template <class T, class F>
boost::asio::awaitable<Result<T, std::string>> run_attachment_work_guarded(storage::Database& database,
                                                                           const std::string& project_path, F work) {
  std::vector<std::string> repositories{project_path};
  QZ_CO_TRY(auto guard,
            co_await merge_integration::await_repository_mutation_guard(&database, std::move(repositories)));
  // The guard lives in this coroutine's frame, so it stays held while the coroutine is suspended
  // for the blocking job.
  auto done = co_await rt::run_blocking(std::move(work));
  // Released before the result is looked at, so success and failure both return with the guard
  // gone. A failure of the job itself becomes text below, while the store's own message travels
  // inside `*done`.
  guard.reset();
  if (!done.has_value()) co_return fail(done.error().display());
  co_return std::move(*done);
}

}  // namespace

ComposerService::ComposerService(storage::Database& database) : database_(database) {}

boost::asio::awaitable<Result<AttachmentRecord, std::string>> ComposerService::save_clipboard_image(
    std::string project_path, std::vector<std::uint8_t> image_data, std::string filename) {
  // The closure owns its data because it runs on another thread. The path is copied, as the call
  // below still needs it.
  auto work = [project_path, image_data = std::move(image_data), filename = std::move(filename)] {
    const std::string_view bytes(reinterpret_cast<const char*>(image_data.data()), image_data.size());
    return save_attachment_file(project_path, bytes, filename);
  };
  // Awaited here, not returned as an awaitable, because the helper takes the path by reference and
  // this frame must outlive it.
  co_return co_await run_attachment_work_guarded<AttachmentRecord>(database_, project_path, std::move(work));
}

boost::asio::awaitable<Result<std::uint32_t, std::string>> ComposerService::clean_up_old_attachments(
    std::string project_path, std::uint64_t max_age_days) {
  auto work = [project_path, max_age_days] { return remove_old_attachments(project_path, max_age_days); };
  co_return co_await run_attachment_work_guarded<std::uint32_t>(database_, project_path, std::move(work));
}

boost::asio::awaitable<Result<ExpandedSkill, std::string>> ComposerService::expand_skill(
    const confirm::Confirmer* confirmer, std::string project_path, std::string source_path, std::string arguments,
    std::string cli_session_id) {
  SkillExpansionServices services{.database = &database_,
                                  .confirmer = confirmer,
                                  .home = agents::user_home_dir(),
                                  .command_timeout = std::chrono::seconds(10)};
  SkillExpansionRequest request{.project_path = std::move(project_path),
                                .source_path = std::move(source_path),
                                .arguments = std::move(arguments),
                                .cli_session_id = std::move(cli_session_id)};
  // The qualification is needed: a plain `expand_skill` would find this member function instead of
  // the free one.
  co_return co_await composer::expand_skill(std::move(request), std::move(services));
}

boost::asio::awaitable<Result<agents::OneshotCommandOutput, std::string>> ComposerService::run_oneshot_command(
    agents::claude_code::ClaudeCliCache& claude_cli, std::string project_path, std::vector<std::string> args) {
  return composer::run_oneshot_command(database_, claude_cli, std::move(project_path), std::move(args));
}

}  // namespace qz::composer
