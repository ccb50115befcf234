#pragma once
// The STRICT command rules: the eleven programs whose write set can be read
// off their words (echo, printf, cat, tee, rm, rmdir, mkdir, touch, cp, mv
// and an in-place sed), each with its accepted options. The write targets
// come back as written; strict_write_targets resolves them. Pure.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/codex/approvals/strict_outcome.hpp"

namespace qz::agents::codex {

// The bare, lower-case program name: no path, no drive, no leading dot;
// ".exe" suffixes removed.
[[nodiscard]] StrictOutcome<std::string> normalize_strict_program(std::string_view word);

// The operands among `arguments`, every option checked against the
// program's short letters and long names.
[[nodiscard]] StrictOutcome<std::vector<std::string>> parse_strict_options(
    std::span<const std::string> arguments, std::string_view short_letters, std::span<const std::string_view> long_names);

// The write targets of one simple command (its first word names the program).
[[nodiscard]] StrictOutcome<std::vector<std::string>> strict_command_write_targets(std::span<const std::string> words);

}  // namespace qz::agents::codex
