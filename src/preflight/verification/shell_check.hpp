#pragma once
// A shell_command check: `/bin/sh -c <command>` as a contained child (a
// session of its own, stdin on /dev/null, PATH the augmented search path),
// both outputs captured up to 16 MiB each, within the recipe's time limit.
// At the limit, and on every other way out, the child's whole session is
// ended and proven gone before the check returns. A signal death counts as
// exit code 128 + the signal.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "preflight/verification/check_outcome.hpp"

namespace qz::preflight {

inline constexpr std::size_t kCheckOutputCap = std::size_t{16} << 20;

boost::asio::awaitable<CheckOutcome> run_shell_check(std::string command, std::optional<std::string> success_when,
                                                     std::uint64_t timeout_ms);

}  // namespace qz::preflight
