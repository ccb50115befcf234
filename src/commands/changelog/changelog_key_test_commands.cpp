/*
 * Awaits the model client's provider key test inside a coroutine of its own and returns the
 * ApiKeyTestResult it gets.
 */
#include "commands/changelog/changelog_key_test_commands.hpp"

#include <utility>

namespace qz::commands {

boost::asio::awaitable<model_client::ApiKeyTestResult> test_changelog_api_key(std::string provider, std::string api_key,
                                                                              std::string /*model*/) {
  co_return co_await model_client::test_provider_api_key(std::move(provider), std::move(api_key));
}

}  // namespace qz::commands
