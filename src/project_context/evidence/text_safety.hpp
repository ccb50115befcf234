#pragma once
// Project text is untrusted: whatever a provider takes from the workspace
// may reach an agent's prompt. These make it safe before it is stored:
// a line that reads like an instruction to the agent, or like the system's
// own markup or a tool call, is kept but marked and escaped; an excerpt is
// one secret-free line of at most 600 characters; an evidence reference gets
// a redacted source and a normalised path.
//
// The two expressions are compiled once per process (PCRE2, UTF and UCP)
// and shared by all threads.

#include <string>
#include <string_view>

#include "project_context/store/claim_store.hpp"

namespace qz::project_context {

inline constexpr std::string_view kNeutralizedMarker = "[neutralized-untrusted-instruction]";

// Every line kept; a flagged line becomes the marker, a space and the line
// escaped ("<", ">", "&"; control characters but tab dropped), its leading
// white space removed. A line holding the marker already is left as it is.
[[nodiscard]] std::string neutralize_untrusted_instructions(std::string_view text);
[[nodiscard]] bool is_untrusted_instruction_line(std::string_view line);

// Redacted, white space collapsed to single spaces, at most 600 characters
// (599 and "…" when longer).
[[nodiscard]] std::string bounded_excerpt(std::string_view text);

// Redacted source, normalised path (none when it cannot be), a line range
// that does not end before it starts.
void sanitize_evidence_ref(StoredEvidence& evidence);

// The stored form of a provider's claim: its text neutralised and bounded,
// its evidence sanitised.
void sanitize_provider_claim(StoredClaim& claim);

}  // namespace qz::project_context
