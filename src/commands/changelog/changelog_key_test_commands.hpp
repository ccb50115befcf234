#pragma once
// The changelog settings' key test: test_provider_api_key with the provider
// and key unchanged. `model` is required by the interface and unused. Reads
// no settings, stores nothing, never fails once decoded.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "model_client/api_key_test.hpp"

namespace qz::commands {

boost::asio::awaitable<model_client::ApiKeyTestResult> test_changelog_api_key(std::string provider, std::string api_key,
                                                                              std::string model);

}  // namespace qz::commands
