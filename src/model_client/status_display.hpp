#pragma once
// How an HTTP status is written in error texts: the code, a blank and its
// standard reason phrase ("401 Unauthorized"), or the code, a blank and
// "<unknown status code>" for a code without one ("529 <unknown status
// code>"). Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::model_client {

[[nodiscard]] std::optional<std::string_view> standard_reason_phrase(std::uint16_t status);
[[nodiscard]] std::string status_display(std::uint16_t status);

}  // namespace qz::model_client
