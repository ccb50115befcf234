#pragma once
// Status of a project's preview dev server: written in JSON as its lower-case
// name, logged by its debug name
// ("[preview] Cleaning up stale dev server for <project> (status: <name>, terminal: <id>)").

#include <array>
#include <cstdint>
#include <string_view>

#include "core/json/enum_codec.hpp"

namespace qz::preview {

// Only kScanning (a fresh start), kDetected and kFailed (the detection's
// outcomes) are ever set; a record holding another counts as stale.
enum class DevServerStatus : std::uint8_t { kStarting, kScanning, kProbing, kDetected, kFailed };

std::string_view debug_name(DevServerStatus status);

// Whether a start finds the server still running (its terminal id is answered).
[[nodiscard]] inline bool is_live_dev_server(DevServerStatus status) {
  return status == DevServerStatus::kScanning || status == DevServerStatus::kDetected;
}

}  // namespace qz::preview

template <>
struct qz::json::EnumTraits<qz::preview::DevServerStatus> {
  using S = preview::DevServerStatus;
  static constexpr auto names = std::to_array<EnumName<S>>({{S::kStarting, "starting"},
                                                            {S::kScanning, "scanning"},
                                                            {S::kProbing, "probing"},
                                                            {S::kDetected, "detected"},
                                                            {S::kFailed, "failed"}});
};
