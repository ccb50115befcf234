#pragma once
// Result of signalling an owned process group to end, logged in debug form
// ("[<context>] owned group <group> KILL remained uncertain (<outcome>); registration retained").

#include <string>
#include <variant>

namespace qz::agents {

namespace group_signal_outcome {
struct Sent {};
struct AlreadyExited {};
struct IdentityMismatch {};
struct IdentityUnavailable {};
struct GroupSignalRefused {};
struct GracePeriodActive {};
struct PermitExpired {};
struct Failed { std::string detail; };
}  // namespace group_signal_outcome

using GroupSignalOutcome =
    std::variant<group_signal_outcome::Sent, group_signal_outcome::AlreadyExited,
                 group_signal_outcome::IdentityMismatch, group_signal_outcome::IdentityUnavailable,
                 group_signal_outcome::GroupSignalRefused, group_signal_outcome::GracePeriodActive,
                 group_signal_outcome::PermitExpired, group_signal_outcome::Failed>;

// `Sent`, ..., `Failed("detail")`.
std::string debug_form(const GroupSignalOutcome& outcome);

}  // namespace qz::agents
