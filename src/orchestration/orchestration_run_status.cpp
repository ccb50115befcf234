#include "orchestration/orchestration_run_status.hpp"

#include <array>

namespace qz::orchestration {
namespace {

constexpr std::array<std::string_view, 11> kRunStatusTexts = {
    "draft",  "validating", "awaiting_approval", "queued",    "running",    "paused",
    "waiting_user", "succeeded", "failed",         "cancelled", "recovering",
};

}  // namespace

std::string_view run_status_text(OrchestrationRunStatus status) {
  return kRunStatusTexts.at(static_cast<std::size_t>(status));
}

std::optional<OrchestrationRunStatus> parse_run_status(std::string_view text) {
  for (std::size_t i = 0; i < kRunStatusTexts.size(); ++i) {
    if (kRunStatusTexts[i] == text) return static_cast<OrchestrationRunStatus>(i);
  }
  return std::nullopt;
}

}  // namespace qz::orchestration
