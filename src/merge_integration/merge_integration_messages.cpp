/*
 * Builds the failure text by putting the cause's own display text after fixed wording.
 */
#include "merge_integration/merge_integration_messages.hpp"

#include "core/io_error.hpp"

namespace qz::merge_integration {

std::string cleaned_worktree_absence_unknown_message(const IoError& cause) {
  return "Couldn't inspect cleaned worktree absence: " + cause.display();
}

}  // namespace qz::merge_integration
