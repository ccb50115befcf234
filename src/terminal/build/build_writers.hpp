#pragma once
// Whether a running build can still write a checkout: one of the same
// session (wherever it runs), or one whose working directory is the
// checkout, inside it or around it. Paths are compared through their
// clean-up scope (canonical; a missing tail joined to its nearest existing
// ancestor), lower-cased, component by component: a sibling "checkout-2"
// does not overlap "checkout".
//
// Failure texts: "Could not resolve build cleanup scope: workspace path is
// unavailable or invalid: <detail>", "Could not verify running build <id>
// workspace <dir>: workspace path is unavailable or invalid: <detail>", "A
// running build can still write this checkout: <id> (session <s>, cwd
// <dir>), ..." (sorted). Holds the registry lock for the whole scan, path
// resolution included, so that no build registers or ends meanwhile.
// Blocking: run it on the blocking pool.

#include <string>

#include "core/result.hpp"
#include "terminal/build/build_registry.hpp"

namespace qz::terminal {

Result<void, std::string> check_checkout_build_writers(BuildRegistry& registry, const std::string& session_id,
                                                       const std::string& checkout_path);

}  // namespace qz::terminal
