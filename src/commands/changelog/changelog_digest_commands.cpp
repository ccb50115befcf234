#include "commands/changelog/changelog_digest_commands.hpp"

#include <utility>

#include "commands/main_database_job.hpp"
#include "settings/settings_store.hpp"

namespace qz::commands {

boost::asio::awaitable<Result<storage::SessionDigest, std::string>> generate_session_digest(agents::AppState& state,
                                                                                            std::string session_id) {
  co_return co_await changelog::generate_session_digest(state.database, std::move(session_id),
                                                        settings::settings_file_path());
}

boost::asio::awaitable<Result<std::optional<storage::SessionDigest>, std::string>> get_session_digest(
    agents::AppState& state, std::string session_id) {
  return on_main_database(state, [session_id = std::move(session_id)](storage::Database& database) {
    return changelog::get_stored_session_digest(database, session_id);
  });
}

}  // namespace qz::commands
