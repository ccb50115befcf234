#pragma once
// Verification commands (tests, type checks, linters, builds) read from the
// command text alone, and the one form they are compared in. The turn
// bookkeeping records an agent's command results under
// `verification_command_key`, the report intake matches an agent's proofs
// with the same function, and a stored runtime proof names its command in
// that form; a recipe's commands are put into the canonical form before they
// are compared with a proof. Pure.
//
// Recognition is narrow on purpose: shell syntax, anything the secret
// redaction would change, an unknown positional word or an option that moves
// the directory or the configuration makes a command unrecognised.

#include <optional>
#include <string>
#include <string_view>

namespace qz::project_context {

struct CanonicalCommand {
  std::string text;
  bool scoped = false;  // the invocation narrows the check (a path or filter argument)
  friend bool operator==(const CanonicalCommand&, const CanonicalCommand&) = default;
};

// The command with its white space runs made single spaces and its ends
// trimmed; scoped when an argument after the first two words is neither an
// option nor a bare word (it names a path or a test filter: "a/b", "x.rs",
// "x::y"). Nothing for a blank command or one holding a line break or shell
// punctuation (";", "|", "&", "<", ">", "$", the backquote).
[[nodiscard]] std::optional<CanonicalCommand> canonicalize_verification_command(std::string_view command);

// The canonical text, with " (scoped invocation)" appended when scoped.
[[nodiscard]] std::string canonical_command_key(const CanonicalCommand& command);

struct VerificationCommand {
  std::string key;     // "cargo test", "npm run", "pytest", ...
  std::string digest;  // SHA-256 of the trimmed command, lower-case hex
  bool has_extra_options = false;
  friend bool operator==(const VerificationCommand&, const VerificationCommand&) = default;
};

[[nodiscard]] std::optional<VerificationCommand> recognize_verification_command(std::string_view command);

// The compared form of a recognised verification command (its canonical
// key); nothing for a command that is not recognised.
[[nodiscard]] std::optional<std::string> verification_command_key(std::string_view command);

// Whether `word` is a verification subcommand of `program` ("test" of cargo,
// any target of make, a script name of a package runner, ...).
[[nodiscard]] bool is_verification_subcommand(std::string_view program, std::string_view word);

// "test", "lint", "build", "test:unit", ...
[[nodiscard]] bool is_verification_script_name(std::string_view word);

}  // namespace qz::project_context
