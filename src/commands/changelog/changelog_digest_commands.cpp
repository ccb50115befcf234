/*
 * Both digest commands are plain functions, not coroutines: they move the session id into the
 * changelog service and return its awaitable, so results and errors pass through unchanged.
 */
#include "commands/changelog/changelog_digest_commands.hpp"

#include <utility>

namespace qz::commands {

boost::asio::awaitable<Result<changelog::SessionDigest, std::string>> generate_session_digest(
    changelog::ChangelogService& service, std::string session_id) {
  return service.fold_session_digest(std::move(session_id));
}

boost::asio::awaitable<Result<std::optional<changelog::SessionDigest>, std::string>> get_session_digest(
    changelog::ChangelogService& service, std::string session_id) {
  return service.read_session_digest(std::move(session_id));
}

}  // namespace qz::commands
