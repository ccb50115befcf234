#pragma once
// The one form a verification command is compared in: a stored runtime
// proof names its command in this form, and a recipe's commands are put
// into it before they are compared with a proof. Pure.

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

}  // namespace qz::project_context
