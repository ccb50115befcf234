#pragma once
// Evidence reports that earlier versions wrote in looser shapes: each
// journey, step and finding is rebuilt from the plain JSON value, every
// missing or mistyped value falling back to a fixed default. Nothing here
// fails; a journey without an id and a finding without a title are left out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_proof/store/bp_evidence_records.hpp"
#include "core/json/value.hpp"

namespace qz::browser_proof {

// The member when it is a JSON string, line feeds as blanks, trimmed; an
// empty result counts as absent.
[[nodiscard]] std::optional<std::string> evidence_text_field(const json::Value& object, std::string_view key);
// The member when it is a whole number that fits 32 unsigned bits.
[[nodiscard]] std::optional<std::uint32_t> evidence_u32_field(const json::Value& object, std::string_view key);
// The string elements of the member's array, trimmed, empty ones dropped.
[[nodiscard]] std::vector<std::string> evidence_text_list(const json::Value& object, std::string_view key);
// Appends `text` unless it is blank or already listed (exact comparison).
void add_evidence_text(std::vector<std::string>& list, const std::string& text);

// Step `position` (from 0) of a journey of `step_count` steps whose outcome
// is `outcome`.
[[nodiscard]] BpEvidenceStep evidence_step_from_value(const json::Value& step, std::size_t position,
                                                      std::size_t step_count, BpJourneyOutcome outcome);
[[nodiscard]] std::optional<BpEvidenceJourney> read_lenient_evidence_journey(const json::Value& journey);
[[nodiscard]] std::optional<BpEvidenceFinding> read_lenient_evidence_finding(const json::Value& finding);

}  // namespace qz::browser_proof
