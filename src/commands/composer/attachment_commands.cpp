/*
 * Runs attachment store work on the blocking pool while holding the repository mutation guard for
 * the project. Both commands package their arguments into a self-contained callable and pass it to
 * one shared helper, which takes the guard, awaits the work, releases the guard and turns a pool
 * error into text.
 */
#include "commands/composer/attachment_commands.hpp"

#include <utility>

#include "agents/app_state.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "merge_integration/repository_mutation_guard.hpp"

namespace qz::commands {

namespace {

// `work` on the blocking pool while the guard over the project is held.
template <class T, class F>
boost::asio::awaitable<Result<T, std::string>> run_attachment_work_guarded(agents::AppState& state,
                                                                           const std::string& project_path, F work) {
  std::vector<std::string> repositories{project_path};
  QZ_CO_TRY(auto guard, co_await merge_integration::await_repository_mutation_guard(state.database.get(),
                                                                                    std::move(repositories)));
  auto done = co_await rt::run_blocking(std::move(work));
  // The guard is released after the work has finished but before its outcome is looked at, so
  // success and failure both let go of the repository at the same point.
  guard.reset();
  if (!done.has_value()) co_return fail(done.error().display());
  co_return std::move(*done);
}

}  // namespace

boost::asio::awaitable<Result<composer::AttachmentRecord, std::string>> save_clipboard_image(
    std::reference_wrapper<agents::AppState> state, std::string project_path, std::vector<std::uint8_t> image_data,
    std::string filename) {
  // `project_path` is copied because the helper also needs it for the guard, while the image bytes
  // are moved to avoid duplicating them.
  auto work = [project_path, image_data = std::move(image_data), filename = std::move(filename)] {
    // The view borrows the captured vector, which lives as long as the callable; the explicit size
    // keeps zero bytes inside the image from ending it early.
    const std::string_view bytes(reinterpret_cast<const char*>(image_data.data()), image_data.size());
    return composer::save_attachment_file(project_path, bytes, filename);
  };
  co_return co_await run_attachment_work_guarded<composer::AttachmentRecord>(state.get(), project_path,
                                                                             std::move(work));
}

boost::asio::awaitable<Result<std::uint32_t, std::string>> cleanup_old_attachments(std::reference_wrapper<agents::AppState> state,
                                                                                   std::string project_path,
                                                                                   std::uint64_t max_age_days) {
  auto work = [project_path, max_age_days] { return composer::remove_old_attachments(project_path, max_age_days); };
  co_return co_await run_attachment_work_guarded<std::uint32_t>(state.get(), project_path, std::move(work));
}

}  // namespace qz::commands
