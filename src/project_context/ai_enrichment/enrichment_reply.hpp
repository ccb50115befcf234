#pragma once
// The model's reply, untrusted in every respect, turned into new claims only
// as far as each can be proved against the sources it was shown: the reply
// must have exactly the expected shape (a strict reader, not the lenient
// record reader), every proposal must cite sources really sent, and its
// paths and symbols must be exact members of what those sources carried.
// A surviving proposal becomes a provisional claim of low confidence with one
// evidence reference per cited source. Pure apart from the clock and ids.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/ai_enrichment/enrichment_request.hpp"

namespace qz::project_context {

struct EnrichmentOutcome {
  std::vector<StoredClaim> accepted;
  std::uint32_t rejected = 0;
};

// Nothing when the whole reply is unusable (another shape, 7 or more proposals).
[[nodiscard]] std::optional<EnrichmentOutcome> validate_enrichment_reply(std::string_view reply,
                                                                         const ContextScope& scope,
                                                                         const std::vector<EnrichmentSource>& sources);

[[nodiscard]] StoredEvidence build_enrichment_evidence(const EnrichmentSource& source,
                                                       const std::vector<std::string>& paths,
                                                       const std::vector<std::string>& symbols,
                                                       const std::string& captured_at);

}  // namespace qz::project_context
