#pragma once
// Two path answers around build runs. Blocking (git, file-system calls): on
// the blocking pool.
//
// git_build_signature: the checkout's HEAD commit, ":", and the SipHash-1-3
// (both keys zero) of its porcelain status followed by one 0xFF byte, as 16
// lower-case hex digits: equal texts mean nothing a build depends on changed
// in git's eyes. Nothing when git fails, is missing, exits non-zero (not a
// checkout) or prints no HEAD; git runs contained, each call within 10 s.
//
// resolve_run_build_working_dir: a working directory configured inside a
// project, carried over to the same relative folder of another checkout;
// nothing unless all three are existing folders, the configured one lies
// inside the project, and the counterpart exists and, links resolved, still
// lies inside the checkout. Canonical bytes, compared component by
// component, no case folding.

#include <optional>
#include <string>

namespace qz::terminal {

[[nodiscard]] std::optional<std::string> git_build_signature(const std::string& dir);

[[nodiscard]] std::optional<std::string> resolve_run_build_working_dir(const std::string& project_path,
                                                                       const std::string& configured_working_dir,
                                                                       const std::string& checkout_path);

}  // namespace qz::terminal
