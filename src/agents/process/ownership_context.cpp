/*
 * Builds the context for process-ownership work by joining a data folder with this process's own
 * identity. The folder is resolved anew on each call of resolve_process_ownership_paths, while the
 * identity is computed once and shared by reference, so the contexts made here carry the same
 * owner for the whole run.
 */
#include "agents/process/ownership_context.hpp"

#include <unistd.h>

#include <thread>

#include "core/ids/ids.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/process/process_identity.hpp"

namespace qz::agents {

std::optional<std::string> capture_birth_identity_with_retry(std::uint32_t pid) {
  constexpr int kAttempts = 5;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (auto identity = process::read_birth_identity(pid)) return identity;
    // No pause follows the last try, so a capture that fails sleeps four times, about 40 ms in
    // all.
    if (attempt < kAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

const Result<AppOwnerIdentity, std::string>& current_app_owner_identity() {
  // Initialisation of a local static runs once even when threads race here, so they cannot end up
  // with different instance UUIDs.
  static const Result<AppOwnerIdentity, std::string> identity = []() -> Result<AppOwnerIdentity, std::string> {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    auto birth = capture_birth_identity_with_retry(pid);
    if (!birth) return fail("birth identity for app process " + std::to_string(pid) + " is unavailable");
    return AppOwnerIdentity{ids::new_uuid_v4(), {pid, std::move(*birth)}};
  }();
  return identity;
}

OwnershipResult<ProcessOwnershipContext> resolve_process_ownership_paths() {
  return ownership_context_in(platform::resolve_app_paths().data);
}

OwnershipResult<ProcessOwnershipContext> ownership_context_in(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return fail(ProcessOwnershipError::app_data_dir_unavailable());
  const auto& owner = current_app_owner_identity();
  if (!owner.has_value()) return fail(ProcessOwnershipError::app_identity_unavailable(owner.error()));
  return ownership_context_for(*data_dir, *owner);
}

}  // namespace qz::agents
