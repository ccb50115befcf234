/*
 * Moves the blocking calls of the documentation module onto the blocking pool and awaits them.
 * Listing and reading already return a Result, so joined folds the pool's own failure into the
 * same string error; the excerpts have no error channel and fall back to an empty list.
 */
#include "commands/spec_writer/spec_writer_commands.hpp"

#include <utility>

#include "core/runtime/blocking_pool.hpp"

namespace qz::commands {
namespace {

// A failed run becomes its display text; otherwise the inner Result passes through unchanged,
// error included.
template <class T>
Result<T, std::string> joined(Result<Result<T, std::string>, rt::JoinError> done) {
  if (!done.has_value()) return fail(done.error().display());
  return std::move(*done);
}

}  // namespace

boost::asio::awaitable<Result<std::vector<documentation::SpecDocumentInfo>, std::string>> list_spec_documents(
    std::string project_path) {
  // The lambda borrows a parameter held in the coroutine frame, so it must not outlive this
  // co_await.
  auto done = co_await rt::run_blocking([&] { return documentation::list_spec_documents(project_path); });
  co_return joined<std::vector<documentation::SpecDocumentInfo>>(std::move(done));
}

boost::asio::awaitable<Result<std::string, std::string>> read_spec_document(std::string project_path,
                                                                            std::string filename) {
  auto done = co_await rt::run_blocking([&] { return documentation::read_spec_document(project_path, filename); });
  co_return joined<std::string>(std::move(done));
}

boost::asio::awaitable<std::vector<documentation::ProjectFileExcerpt>> read_project_files(
    std::string project_path, std::vector<std::string> file_paths, std::optional<std::uint64_t> max_lines) {
  auto done =
      co_await rt::run_blocking([&] { return documentation::read_project_files(project_path, file_paths, max_lines); });
  // The caller cannot tell a failed run from a request that produced no excerpts.
  if (!done.has_value()) co_return std::vector<documentation::ProjectFileExcerpt>();
  co_return std::move(*done);
}

}  // namespace qz::commands
