#pragma once
// The session digest commands: fold the new turns into the digest, or read
// the stored one.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "changelog/changelog_service.hpp"
#include "changelog/session_digest.hpp"
#include "core/result.hpp"

namespace qz::commands {

boost::asio::awaitable<Result<changelog::SessionDigest, std::string>> generate_session_digest(
    changelog::ChangelogService& service, std::string session_id);

boost::asio::awaitable<Result<std::optional<changelog::SessionDigest>, std::string>> get_session_digest(
    changelog::ChangelogService& service, std::string session_id);

}  // namespace qz::commands
