#pragma once
// Which shell commands of an agent prove something about the project (tests,
// type checks, linters, builds), read from the command text alone. The rules
// are narrow on purpose: shell syntax, anything the secret redaction would
// change, an unknown positional word or an option that moves the directory or
// the configuration makes a command unrecognised.

#include <optional>
#include <string>
#include <string_view>

namespace qz::sessions {

struct VerificationCommand {
  std::string key;     // "cargo test", "npm run", "pytest", ...
  std::string digest;  // SHA-256 of the trimmed command, lower-case hex
  bool has_extra_options = false;
  friend bool operator==(const VerificationCommand&, const VerificationCommand&) = default;
};

[[nodiscard]] std::optional<VerificationCommand> recognize_verification_command(std::string_view command);

// Whether `word` is a verification subcommand of `program` ("test" of cargo,
// any target of make, a script name of a package runner, ...).
[[nodiscard]] bool is_verification_subcommand(std::string_view program, std::string_view word);

// "test", "lint", "build", "test:unit", ...
[[nodiscard]] bool is_verification_script_name(std::string_view word);

}  // namespace qz::sessions
