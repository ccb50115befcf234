/*
 * Decides whether a git write may go ahead, given the state of supervised integrations. A
 * capability sends the check to the run it names, and success returns that run's receipt for the
 * caller's boundary check. Without one, the repository guard decides, and success returns an empty
 * optional. Either refusal becomes the same kind of GitOpError, with the original reason kept.
 */
#include "commands/git/integration_admission.hpp"

#include <fmt/format.h>

#include "git/guards/write_guards.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "merge_integration/supervised_capability_check.hpp"

namespace qz::commands {

git::GitOpError integration_refusal(std::string_view operation, std::string reason) {
  return merge_integration::receipt_no_longer_authorizes(std::move(reason), operation);
}

Result<std::optional<merge_integration::MergeIntegrationReceipt>, git::GitOpError> admit_integration_capability(
    storage::Database& database, const std::optional<merge_integration::MergeIntegrationMutationCapability>& capability,
    const std::string& repository_path, std::string_view operation) {
  using Admitted = std::optional<merge_integration::MergeIntegrationReceipt>;
  // The two paths exclude each other: asking the repository guard as well would let a run's own
  // ownership block its own write.
  if (capability) {
    auto receipt = merge_integration::validate_integration_capability(database, *capability);
    if (!receipt.has_value()) return fail(integration_refusal(operation, std::move(receipt.error())));
    return Admitted(std::move(*receipt));
  }
  if (auto allowed = merge_integration::guard_repository_mutation(database, repository_path);
      !allowed.has_value()) {
    return fail(integration_refusal(operation, std::move(allowed.error())));
  }
  // Success with no receipt, which is distinct from failure: the outer Result holds a value and
  // the inner optional is empty.
  return Admitted();
}

}  // namespace qz::commands
