/*
 * Guards the start of an OpenCode handover: it vets the request, derives a workspace key and hands
 * out claims that reserve a run id and a workspace together. The registry compares plain strings,
 * so the key should come from handover_workspace_key before claim is called. A claim shares
 * ownership of its registry and gives both entries back in its destructor, so its lifetime is the
 * length of the reservation.
 */
#include "agents/acp/opencode_handover.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "storage/canonical_path.hpp"

namespace qz::agents::acp {
namespace opencode_handover_detail {

// Malformed bytes count as one character each and are not control characters.
bool has_control_character(std::string_view text) {
  // Decoding is needed because raw bytes mislead: U+0085 is C2 85 and is caught, while À is C3 80
  // and passes although 80 alone lies in the refused range.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      ++i;
      continue;
    }
    const char32_t c = utf8_code_point(text, i, length);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    i += length;
  }
  return false;
}

}  // namespace opencode_handover_detail

Result<void, std::string> validate_handover_request(std::string_view run_id, const std::filesystem::path& project,
                                                    std::string_view prompt) {
  if (run_id.size() > kHandoverRunIdMaxBytes || is_blank(run_id) ||
      opencode_handover_detail::has_control_character(run_id)) {
    return fail(std::string("The OpenCode handover run ID is invalid."));
  }
  std::error_code error;
  // The error_code overload reports failure without throwing, so a folder that cannot be examined
  // gets the same refusal as a missing one.
  if (!std::filesystem::is_directory(project, error)) {
    return fail(std::string("The handover project directory does not exist."));
  }
  if (is_blank(prompt)) return fail(std::string("The handover prompt is empty."));
  if (prompt.size() > kHandoverPromptMaxBytes) {
    return fail(std::string("The handover prompt exceeds the 2 MB safety limit."));
  }
  return {};
}

Result<std::string, std::string> handover_workspace_key(const std::filesystem::path& project) {
  auto key = storage::canonicalize_display_path(project.string());
  if (!key) return fail("Could not resolve the handover workspace: " + key.error().display());
  return std::move(*key);
}

OpenCodeHandoverClaim::OpenCodeHandoverClaim(std::shared_ptr<OpenCodeHandoverRegistry> registry, std::string run_id,
                                             std::string workspace_key)
    : registry_(std::move(registry)), run_id_(std::move(run_id)), workspace_key_(std::move(workspace_key)) {}

// Nulling other.registry_ turns the old object's destructor into a no-op; otherwise the
// reservation would end while the new claim still holds it.
OpenCodeHandoverClaim::OpenCodeHandoverClaim(OpenCodeHandoverClaim&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      run_id_(std::move(other.run_id_)),
      workspace_key_(std::move(other.workspace_key_)) {}

OpenCodeHandoverClaim::~OpenCodeHandoverClaim() {
  if (registry_) registry_->release(run_id_, workspace_key_);
}

Result<OpenCodeHandoverClaim, std::string> OpenCodeHandoverRegistry::claim(std::string run_id,
                                                                           std::string workspace_key) {
  {
    auto active = active_.lock();
    if (!active) return fail(std::string("OpenCode handover registry is unavailable."));
    if (!(*active)->run_ids.insert(run_id).second) {
      return fail(fmt::format("OpenCode handover run {} is already active.", run_id));
    }
    // Both inserts happen under one lock, so no other claim sees a half-made pair. If r1 holds /w
    // and r2 asks for /w, r2 was added just above and must come out again, or a later try with
    // that id would be refused as active.
    if (!(*active)->workspace_keys.insert(workspace_key).second) {
      (*active)->run_ids.erase(run_id);
      return fail(std::string("Another OpenCode handover is already active in this workspace."));
    }
  }
  // shared_from_this requires the registry to be owned by a shared_ptr. Discarding the returned
  // claim releases the pair at once.
  return OpenCodeHandoverClaim(shared_from_this(), std::move(run_id), std::move(workspace_key));
}

void OpenCodeHandoverRegistry::release(const std::string& run_id, const std::string& workspace_key) {
  auto active = active_.lock();
  // Runs from a destructor, so there is nobody to report to; claim refuses as well while the lock
  // is unusable.
  if (!active) return;
  (*active)->run_ids.erase(run_id);
  (*active)->workspace_keys.erase(workspace_key);
}

const std::shared_ptr<OpenCodeHandoverRegistry>& opencode_handover_registry() {
  static const auto registry = std::make_shared<OpenCodeHandoverRegistry>();
  return registry;
}

std::string handover_session_name(std::string_view run_id) {
  std::size_t end = 0;
  // Steps over whole characters so that the cut does not split one; a malformed byte counts as
  // one. Ids that agree in their first 24 characters give equal names, so the name is no unique
  // key.
  for (int characters = 0; characters < 24 && end < run_id.size(); ++characters) {
    const std::size_t length = utf8_sequence_length(run_id, end);
    end += length == 0 ? 1 : length;
  }
  return "OpenCode handover " + std::string(run_id.substr(0, end));
}

Result<void, std::string> check_persisted_session_value(std::string_view label,
                                                        const std::optional<std::string>& persisted,
                                                        const std::optional<std::string>& requested) {
  // Without a request there is nothing to compare, whatever is persisted. The comparison does not
  // trim: "high " differs from "high".
  if (!requested || is_blank(*requested)) return {};
  if (persisted && *persisted == *requested) return {};
  if (persisted) {
    return fail(fmt::format("The existing OpenCode session uses {} '{}', not requested '{}'.", label, *persisted,
                            *requested));
  }
  return fail(fmt::format(
      "The existing OpenCode session has no persisted {}; the requested value cannot be confirmed safely.", label));
}

}  // namespace qz::agents::acp
