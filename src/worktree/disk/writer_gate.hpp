#pragma once
// The writer-absence gate as the clean-up sees it: asked for one session and
// its checkout, it succeeds when no terminal, hidden agent process, running
// build or durable workspace process can still write the checkout, and
// otherwise answers the reason. The gate itself needs the terminal pool,
// which lives above this library, so its callers hand it in.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

#include "core/result.hpp"

namespace qz::worktree {

using WriterGate = std::function<boost::asio::awaitable<Result<void, std::string>>(std::string session_id,
                                                                                   std::string checkout_path)>;

}  // namespace qz::worktree
