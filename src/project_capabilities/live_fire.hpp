#pragma once
// Live-fire: each chosen capability exercised once against its real service
// with the credentials of the project's own environment files, one request at
// a time, answered as fresh capability entries (one per id, in order). Reads
// and stores no capability record. Values never appear in an entry or a log
// line; only the names of the variables used do.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "core/time/clock.hpp"
#include "project_capabilities/capability_records.hpp"

namespace qz::project_capabilities {

boost::asio::awaitable<std::vector<ProbedCapability>> live_fire_capabilities(
    std::string project_path, std::vector<std::string> capability_ids,
    const time::Clock& clock = time::system_clock());

}  // namespace qz::project_capabilities
