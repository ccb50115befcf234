#pragma once
// The manifest built from a model's answer and the catalog: a capability the
// catalog knows becomes a manifest entry that carries its catalog entry's
// own check and value rule; any other reference is only reported back.

#include <string>
#include <string_view>
#include <vector>

#include "preflight/catalog.hpp"
#include "preflight/extraction_records.hpp"

namespace qz::preflight {

// "PREFLIGHT-" + the reference with a-z upper-cased, A-Z and 0-9 kept and
// every other character (byte of a non-ASCII one included) as "-".
[[nodiscard]] std::string capability_identifier(std::string_view catalog_ref);

// Token counts are 0; `generated_at` is now, RFC 3339 with +00:00.
[[nodiscard]] ExtractionResult build_manifest_from_extraction(const ExtractionRequest& request,
                                                              const std::vector<ExtractedCapability>& capabilities,
                                                              const CapabilityCatalog& catalog,
                                                              const std::string& generator);

}  // namespace qz::preflight
