/*
 * Turns the capabilities a model named into a manifest, and writes the whole result as JSON. Each
 * reference is looked up in the catalog: a known one becomes a manifest entry, an unknown one is
 * only listed in unresolved_refs. System references and services then part ways in category,
 * storage and check. The caller hands in the loaded catalog and fills in the token counts
 * afterwards, so building needs no file or network access.
 */
#include "preflight/manifest_construction.hpp"

#include <fmt/format.h>

#include <set>

#include "core/json/writer.hpp"
#include "core/time/clock.hpp"
#include "core/time/time_text.hpp"
#include "core/utf8.hpp"

namespace qz::preflight {

// For example, "system.node" gives "PREFLIGHT-SYSTEM-NODE". The mapping cannot be undone, since
// "a.b" and "a_b" both end in "A-B", so a manifest entry keeps catalog_ref beside its id for
// catalog lookups.
std::string capability_identifier(std::string_view catalog_ref) {
  std::string id = "PREFLIGHT-";
  for (std::size_t i = 0; i < catalog_ref.size();) {
    const char c = catalog_ref[i];
    if (c >= 'a' && c <= 'z') {
      id += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      id += c;
    } else {
      id += '-';
    }
    // One "-" per character, however many bytes it has.
    i += static_cast<unsigned char>(c) < 0x80 ? 1 : std::max<std::size_t>(1, utf8_sequence_length(catalog_ref, i));
  }
  return id;
}

ExtractionResult build_manifest_from_extraction(const ExtractionRequest& request,
                                                const std::vector<ExtractedCapability>& capabilities,
                                                const CapabilityCatalog& catalog, const std::string& generator) {
  // The session numbers the request really has, against which the model's own numbers are tested
  // below.
  std::set<std::uint32_t> sessions;
  for (const auto& session : request.sessions) sessions.insert(session.index);
  ExtractionResult result;
  for (const auto& extracted : capabilities) {
    const auto entry = catalog.find(extracted.catalog_ref);
    if (entry == catalog.end()) {
      result.unresolved_refs.push_back(extracted.catalog_ref);
      continue;
    }
    const bool system = extracted.catalog_ref.starts_with("system.");
    ManifestCapability capability;
    capability.id = capability_identifier(extracted.catalog_ref);
    capability.catalog_ref = extracted.catalog_ref;
    capability.name = extracted.display_name.value_or(extracted.catalog_ref);
    capability.category = system ? CapabilityCategory::kAutoResolvable : CapabilityCategory::kGuidedHuman;
    capability.purpose = extracted.purpose;
    for (const auto index : extracted.session_indices) {
      // A number outside the request is dropped without a report; the capability itself stays.
      if (!sessions.contains(index)) continue;
      // Padded to at least three digits: 7 gives SESS-007 and 1234 gives SESS-1234.
      capability.sessions_requiring.push_back(fmt::format("SESS-{:03}", index));
      // Indexing creates the list on first use, so a session that requires nothing has no key in
      // the JSON.
      result.requires_by_session[index].push_back(capability.id);
    }
    capability.storage =
        CapabilityStorage{system ? StorageKind::kEnvVar : StorageKind::kSecretBox, extracted.catalog_ref};
    // A service's value is one the person enters, so its check is that the
    // value is stored. A tool has no value to enter: a stored-value check
    // would call it missing whatever is installed, so it keeps the catalog's
    // own check of the tool.
    if (system) {
      capability.verification = entry->second.verification_recipe;
      capability.value_validation = entry->second.value_validation;
    } else {
      capability.verification = SecretCheck{extracted.catalog_ref};
    }
    capability.required = extracted.required;
    // Both flags come from the same answer: an entry built here blocks exactly when it is
    // required.
    capability.blocks_self_drive = extracted.required;
    // Moved only now, because the session loop above still copies the id.
    result.manifest.capabilities.push_back(std::move(capability));
  }
  result.manifest.schema_version = "1.0";
  result.manifest.project = request.project_name;
  result.manifest.generated_by = generator;
  result.manifest.generated_at =
      time::rfc3339(time::system_clock().now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  return result;
}

}  // namespace qz::preflight

namespace qz::json {

void Codec<preflight::ExtractionResult>::write(Writer& w, const preflight::ExtractionResult& result) {
  w.begin_object();
  w.key("manifest");
  preflight::write_manifest_json(w, result.manifest);
  w.key("requiresBySession");
  w.begin_object();
  for (const auto& [index, ids] : result.requires_by_session) {
    // JSON object keys must be strings, so session 3 is written under "3".
    w.key(std::to_string(index));
    w.begin_array();
    for (const auto& id : ids) w.string(id);
    w.end_array();
  }
  w.end_object();
  w.key("unresolvedRefs");
  w.begin_array();
  for (const auto& ref : result.unresolved_refs) w.string(ref);
  w.end_array();
  w.key("inputTokens");
  w.integer(result.input_tokens);
  w.key("outputTokens");
  w.integer(result.output_tokens);
  w.end_object();
}

}  // namespace qz::json
