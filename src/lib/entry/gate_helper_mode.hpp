#pragma once
// The one decision the process makes before anything else: is this start the
// command-gate helper (first argument exactly the helper flag) or the
// application? The application itself has no options; the other modes
// (`--confirm`, the title hook, `--help`) are decided right after this one.

#include <optional>
#include <span>
#include <string_view>

namespace qz::lib {

inline constexpr std::string_view kGateHelperFlag = "--quillarbor-command-gate-helper-v1";

// `args` is the whole argument list, program path first. Returns nullopt for
// an application start; otherwise runs the helper (after checking that
// exactly a barrier name and a command follow the flag, each valid UTF-8) and
// returns the exit code for the process, having written any complaint to
// standard error as one line.
std::optional<int> run_command_gate_helper_mode(std::span<const char* const> args);

}  // namespace qz::lib
