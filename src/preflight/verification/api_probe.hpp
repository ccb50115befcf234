#pragma once
// An api_probe check: one HTTP request (GET, PUT, POST, HEAD or DELETE, no
// body) through the application's HTTP client, the secret presented as the
// recipe's `auth` says, judged by the status of the answer; the body is
// never read. A probe without a credential follows up to ten redirects; one
// with a credential follows none, so the secret never travels to a host the
// recipe did not name.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "preflight/verification/check_outcome.hpp"
#include "preflight/verification_recipe.hpp"

namespace qz::preflight {

boost::asio::awaitable<CheckOutcome> run_api_probe(ApiProbeCheck probe, std::optional<std::string> secret);

}  // namespace qz::preflight
