/*
 * Parses a model's JSON reply, checks its proposals against the sources they cite, and builds
 * stored claims from those that pass. read_raw_response settles the shape of the whole reply
 * first, so one malformed item voids everything; validate_enrichment_reply then judges proposals
 * singly, and a failed one only raises the rejected count. The sources passed in must be the list
 * the prompt was rendered from, because their paths and symbols form the allow-list. Text and
 * entries go through the same sanitiser and validators as on the request side.
 */
#include "project_context/ai_enrichment/enrichment_reply.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "core/ids/ids.hpp"
#include "core/json/parse.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "project_context/store/store_database.hpp"

namespace qz::project_context {

namespace {

// The system instruction text also states 6 claims and 600 characters, so change it along with
// these limits.
constexpr std::size_t kMaxProposals = 6;
constexpr std::size_t kMaxCitations = 8;
constexpr std::size_t kMaxProposalPaths = 32;
constexpr std::size_t kMaxClaimText = 600;
constexpr std::size_t kMaxReplyDepth = 128;

// A proposal of the right shape and type name, whose ids, paths and symbols are not yet compared
// with a source.
struct RawClaim {
  std::string text;
  std::string type;
  bool negative_knowledge = false;
  std::vector<std::string> source_ids;
  std::vector<std::string> paths;
  std::vector<std::string> symbols;
};

// Matches exactly, case included, against the nine names the system instruction offers; an
// unlisted type voids the whole reply.
bool is_claim_type(std::string_view type) {
  for (const char* known : {"architecture", "constraint", "landmine", "decision", "verification", "environment",
                            "dependency", "structure", "observation"}) {
    if (type == known) return true;
  }
  return false;
}

// Counts nested containers: a scalar is 0 and an empty array 1. A reply like
// {"claims":[{"paths":["a"]}]} measures 4, for two objects and two arrays.
std::size_t depth_of(const json::Value& value) {
  std::size_t deepest = 0;
  if (const auto* array = value.as_array()) {
    for (const auto& item : *array) deepest = std::max(deepest, depth_of(item));
    return deepest + 1;
  }
  if (const auto* object = value.as_object()) {
    for (const auto& [key, item] : *object) deepest = std::max(deepest, depth_of(item));
    return deepest + 1;
  }
  return 0;
}

std::optional<std::vector<std::string>> string_list(const json::Value& value) {
  const auto* array = value.as_array();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *array) {
    const auto* text = item.as_string();
    if (text == nullptr) return std::nullopt;
    out.push_back(*text);
  }
  return out;
}

// The six fields, as an object with exactly those keys or an array of six
// values in field order.
std::optional<RawClaim> read_raw_claim(const json::Value& value) {
  static constexpr std::array<std::string_view, 6> kFields = {"text",           "type",  "negativeKnowledge",
                                                              "sourceClaimIds", "paths", "symbols"};
  std::array<const json::Value*, 6> fields{};
  if (const auto* object = value.as_object()) {
    for (const auto& [key, item] : *object) {
      const auto at = std::find(kFields.begin(), kFields.end(), key);
      if (at == kFields.end() || fields[static_cast<std::size_t>(at - kFields.begin())] != nullptr) return std::nullopt;
      fields[static_cast<std::size_t>(at - kFields.begin())] = &item;
    }
  } else if (const auto* array = value.as_array(); array != nullptr && array->size() == kFields.size()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) fields[i] = &(*array)[i];
  } else {
    return std::nullopt;
  }
  // An object with only five of the keys gets this far with a null slot, which the reads below
  // would dereference.
  if (std::any_of(fields.begin(), fields.end(), [](const json::Value* f) { return f == nullptr; })) return std::nullopt;
  RawClaim claim;
  const auto* text = fields[0]->as_string();
  const auto* type = fields[1]->as_string();
  const auto negative = fields[2]->as_bool();
  auto ids = string_list(*fields[3]);
  auto paths = string_list(*fields[4]);
  auto symbols = string_list(*fields[5]);
  // !negative asks whether a boolean was found, not whether it is true, so a plain false passes.
  if (text == nullptr || type == nullptr || !is_claim_type(*type) || !negative || !ids || !paths || !symbols) {
    return std::nullopt;
  }
  claim.text = *text;
  claim.type = *type;
  claim.negative_knowledge = *negative;
  claim.source_ids = std::move(*ids);
  claim.paths = std::move(*paths);
  claim.symbols = std::move(*symbols);
  return claim;
}

std::optional<std::vector<RawClaim>> read_raw_response(std::string_view reply) {
  auto parsed = json::parse(reply);
  if (!parsed.has_value() || depth_of(*parsed) > kMaxReplyDepth) return std::nullopt;
  const json::Value* claims = nullptr;
  if (const auto* object = parsed->as_object()) {
    if (object->size() != 1 || (claims = object->find("claims")) == nullptr) return std::nullopt;
  } else if (const auto* array = parsed->as_array(); array != nullptr && array->size() == 1) {
    // Reads [[claim, claim]] like {"claims":[claim, claim]}. An unwrapped list holding one object
    // fails the array check below.
    claims = &array->front();
  } else {
    return std::nullopt;
  }
  const auto* list = claims->as_array();
  if (list == nullptr) return std::nullopt;
  std::vector<RawClaim> raw;
  for (const auto& item : *list) {
    auto claim = read_raw_claim(item);
    if (!claim) return std::nullopt;
    raw.push_back(std::move(*claim));
  }
  return raw;
}

// Gives a value only if all sources have one and agree: main and main give main, but main and dev,
// or main and none, give nothing.
template <class Get>
std::optional<std::string> shared_value(const std::vector<const EnrichmentSource*>& sources, Get get) {
  std::optional<std::string> value;
  for (const auto* source : sources) {
    const auto& own = get(source->claim);
    if (!own || (value && *value != *own)) return std::nullopt;
    value = own;
  }
  return value;
}

// Every proposed entry must validate to exactly itself and be allowed; repeats are skipped.
template <class Validate>
std::optional<std::vector<std::string>> exact_members(const std::vector<std::string>& proposed,
                                                      const std::set<std::string>& allowed, Validate validate) {
  std::vector<std::string> accepted;
  for (const auto& entry : proposed) {
    const auto valid = validate(entry);
    // Refuses instead of repairing: the symbol " run" validates to "run", which is not the same
    // text, so the whole list fails.
    if (!valid || *valid != entry || !allowed.contains(entry)) return std::nullopt;
    if (std::find(accepted.begin(), accepted.end(), entry) == accepted.end()) accepted.push_back(entry);
  }
  return accepted;
}

std::string bare_uuid() {
  auto id = ids::new_uuid_v4();
  std::erase(id, '-');
  return id;
}

}  // namespace

StoredEvidence build_enrichment_evidence(const EnrichmentSource& source, const std::vector<std::string>& paths,
                                         const std::vector<std::string>& symbols, const std::string& captured_at) {
  const auto& claim = source.claim;
  StoredEvidence evidence;
  // Built from the source's id and fingerprint alone, so citing the same unchanged source again
  // yields the same evidence id.
  evidence.id = "ev-ai-" + crypto::sha256_hex(claim.id + ":" + claim.source_fingerprint).substr(0, 24);
  evidence.source_type = "project_context_claim";
  evidence.source_uri = "project-context://claims/" + claim.id;
  // The proposal's order decides: with proposal paths b, a and a source holding a, b, the evidence
  // names b. If the source supplied none of them, no path is set.
  for (const auto& path : paths) {
    if (std::find(source.paths.begin(), source.paths.end(), path) != source.paths.end()) {
      evidence.path = path;
      break;
    }
  }
  for (const auto& symbol : symbols) {
    if (std::find(source.symbols.begin(), source.symbols.end(), symbol) != source.symbols.end()) {
      evidence.symbol = symbol;
      break;
    }
  }
  evidence.revision = claim.head_commit;
  evidence.content_hash = claim.source_fingerprint;
  // Hashes the claim's full text, not the sanitised and possibly shortened copy that was sent.
  evidence.excerpt_hash = crypto::sha256_hex(claim.claim_text);
  evidence.captured_at = captured_at;
  return evidence;
}

std::optional<EnrichmentOutcome> validate_enrichment_reply(std::string_view reply, const ContextScope& scope,
                                                           const std::vector<EnrichmentSource>& sources) {
  auto raw = read_raw_response(reply);
  if (!raw || raw->size() > kMaxProposals) return std::nullopt;
  // Holds pointers into sources, so that vector must stay unchanged during the loop. If two
  // sources share an id, the first is used.
  std::map<std::string, const EnrichmentSource*, std::less<>> by_id;
  for (const auto& source : sources) by_id.emplace(source.claim.id, &source);
  EnrichmentOutcome outcome;
  for (const auto& proposal : *raw) {
    auto reject = [&] { ++outcome.rejected; };
    // The limits apply before repeats are dropped, so one id cited nine times is rejected.
    if (proposal.source_ids.empty() || proposal.source_ids.size() > kMaxCitations ||
        proposal.paths.size() > kMaxProposalPaths || proposal.symbols.size() > kMaxProposalPaths) {
      reject();
      continue;
    }
    // Overlong text is cut to the limit, not rejected; a proposal fails here only if cleaning
    // leaves nothing.
    const auto text = sanitize_enrichment_text(proposal.text, kMaxClaimText);
    if (text.empty()) {
      reject();
      continue;
    }
    std::vector<const EnrichmentSource*> cited;
    std::set<std::string> taken;
    bool unknown = false;
    for (const auto& id : proposal.source_ids) {
      // A repeated id is passed over, so citing a, b, a leaves two sources and later two evidence
      // entries.
      if (!taken.insert(id).second) continue;
      const auto found = by_id.find(id);
      if (found == by_id.end()) {
        unknown = true;
        break;
      }
      cited.push_back(found->second);
    }
    if (unknown || cited.empty()) {
      reject();
      continue;
    }
    // Only cited sources feed the allow-lists, so a path shown with some other source is refused.
    // A compact source adds nothing, having been sent without paths or symbols.
    std::set<std::string> allowed_paths;
    std::set<std::string> allowed_symbols;
    for (const auto* source : cited) {
      allowed_paths.insert(source->paths.begin(), source->paths.end());
      allowed_symbols.insert(source->symbols.begin(), source->symbols.end());
    }
    auto paths = exact_members(proposal.paths, allowed_paths, validate_enrichment_path);
    auto symbols = exact_members(proposal.symbols, allowed_symbols, validate_enrichment_symbol);
    if (!paths || !symbols) {
      reject();
      continue;
    }
    const auto now = now_rfc3339();
    StoredClaim claim;
    claim.id = "claim-ai-" + bare_uuid();
    claim.project_key = scope.project_key;
    claim.workspace_key = scope.workspace_key;
    // A claim drawn from sources on different branches or commits belongs to none of them, so the
    // field is then left empty.
    claim.branch =
        shared_value(cited, [](const StoredClaim& c) -> const std::optional<std::string>& { return c.branch; });
    claim.head_commit =
        shared_value(cited, [](const StoredClaim& c) -> const std::optional<std::string>& { return c.head_commit; });
    claim.paths = *paths;
    claim.symbols = *symbols;
    claim.claim_type = proposal.type;
    claim.claim_text = text;
    claim.negative_knowledge = proposal.negative_knowledge;
    // The post_turn trigger selects claims by this authority, so a claim made here can be a source
    // for a later request.
    claim.authority = kEnrichmentAuthority;
    claim.confidence = 0.35;
    claim.status = "provisional";
    claim.source_id = "ai_enrichment";
    claim.created_at = claim.updated_at = now;
    std::string fingerprint_text;
    // Evidence follows citation order, and so does the fingerprint: the same sources in another
    // order give a different hash. The random claim id takes no part.
    for (const auto* source : cited) {
      claim.evidence.push_back(build_enrichment_evidence(*source, *paths, *symbols, now));
      fingerprint_text += source->claim.id + ":" + source->claim.source_fingerprint + "\n";
    }
    claim.source_fingerprint = crypto::sha256_hex(fingerprint_text + text);
    outcome.accepted.push_back(std::move(claim));
  }
  return outcome;
}

}  // namespace qz::project_context
