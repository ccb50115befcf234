/*
 * Checks a list of actions on the blocking pool, one after another with a shared read cache, and
 * returns the verdicts without waiting for the notes made from failures. An error ends the call
 * before the landmine task is started.
 */
#include "documentation/spec_writer/parity_verification.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/runtime/blocking_pool.hpp"
#include "documentation/spec_writer/parity_landmines.hpp"
#include "storage/database.hpp"

namespace qz::documentation {

boost::asio::awaitable<Result<std::vector<ActionParityResult>, std::string>> verify_action_parity(
    storage::Database& database, std::string project_root, std::vector<ActionParityRequest> actions) {
  // Capturing by reference works because the coroutine frame holding the parameters stays
  // suspended until the work is done.
  auto checked = co_await rt::run_blocking([&]() -> Result<std::vector<ParityPair>, std::string> {
    const auto root = parity_project_root(project_root);
    if (!root) return fail("project_root is not a directory: " + project_root);
    std::vector<ParityPair> pairs;
    const auto cache = new_parity_read_cache();
    for (auto& request : actions) {
      ActionParityResult result = check_action_parity(*root, request, *cache);
      // The request is moved only after its check, which copied what the result needs.
      pairs.push_back({.request = std::move(request), .result = std::move(result)});
    }
    return pairs;
  });
  if (!checked.has_value()) co_return fail(checked.error().display());
  if (!checked->has_value()) co_return fail(std::move(checked->error()));
  std::vector<ActionParityResult> results;
  // Copied first, because the pairs are moved into the background task next.
  for (const auto& pair : **checked) results.push_back(pair.result);
  start_parity_landmine_task(co_await boost::asio::this_coro::executor, std::move(**checked), database,
                             std::move(project_root));
  co_return results;
}

}  // namespace qz::documentation
