/*
 * Settles contradictions between new claims and stored ones on the same subject, and turns the
 * result into records to write. persist_provider_records calls reconcile_claims, which reads
 * stored candidates and hands them to resolve_claim_conflicts; that step decides without touching
 * the store. Claims are compared only within a group of equal type, paths and symbols. There a
 * claim may lose outright, be marked conflicted with its rivals, or stand, and only the final
 * upsert changes the store.
 */
#include "project_context/claim_reconciliation.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/log/log.hpp"
#include "project_context/store/store_database.hpp"

namespace qz::project_context {

namespace {

// Applies to each read separately, and reconcile_claims makes up to three.
constexpr std::uint32_t kCandidateLimit = 256;

// Trims and lowercases ASCII only: " Uses TLS\n" becomes "uses tls". Inner spacing and other
// letters still count as differences.
std::string folded_statement(const std::string& text) {
  std::size_t start = 0, end = text.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (start < end && space(text[start])) ++start;
  while (end > start && space(text[end - 1])) --end;
  std::string folded = text.substr(start, end - start);
  for (auto& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Needs opposite negative_knowledge flags as well as different folded text, so two claims with the
// same flag do not contradict, however their wording differs.
bool contradict(const StoredClaim& a, const StoredClaim& b) {
  return a.negative_knowledge != b.negative_knowledge && folded_statement(a.claim_text) != folded_statement(b.claim_text);
}

struct Entry {
  StoredClaim claim;
  bool incoming = false;
};

// Whether `u` loses to `q` (they contradict).
bool loses_to(const StoredClaim& u, const StoredClaim& q) {
  // At equal authority the later claim wins; at equal time the higher authority wins. If the
  // higher authority is also the older one, neither of these two rules applies and both claims may
  // stay, in conflict.
  if (q.authority >= u.authority && q.updated_at > u.updated_at) return true;
  if (q.authority > u.authority && q.updated_at >= u.updated_at) return true;
  // A workspace's own claim beats a project-wide one whatever their authority and age.
  return !q.workspace_key.empty() && u.workspace_key.empty();
}

std::string joined_sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ",";
    joined += texts[i];
  }
  return joined;
}

}  // namespace

std::string claim_subject_key(const StoredClaim& claim) {
  // Sorting makes list order irrelevant, and the null separators keep the parts apart: path x with
  // no symbol and symbol x with no path get different keys.
  return claim.claim_type + '\0' + joined_sorted(claim.paths) + '\0' + joined_sorted(claim.symbols);
}

ClaimResolution resolve_claim_conflicts(const std::vector<StoredClaim>& stored,
                                        const std::vector<StoredClaim>& incoming) {
  ClaimResolution resolution;
  if (incoming.empty()) return resolution;
  std::set<std::string> incoming_ids;
  std::vector<std::string> order;
  std::map<std::string, std::vector<Entry>> groups;
  for (const auto& claim : incoming) {
    incoming_ids.insert(claim.id);
    const auto key = claim_subject_key(claim);
    if (!groups.contains(key)) order.push_back(key);
    groups[key].push_back({claim, true});
  }
  for (const auto& claim : stored) {
    // An incoming claim replaces the stored one with its id, so the old copy must not compete with
    // it.
    if (incoming_ids.contains(claim.id) || claim.status == "invalidated") continue;
    auto group = groups.find(claim_subject_key(claim));
    // Stored claims join existing groups but do not open new ones, so subjects without an incoming
    // claim are left alone.
    if (group != groups.end()) group->second.push_back({claim, false});
  }
  for (const auto& key : order) {
    auto& entries = groups[key];
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.claim.authority != b.claim.authority) return a.claim.authority > b.claim.authority;
      if (a.claim.updated_at != b.claim.updated_at) return a.claim.updated_at > b.claim.updated_at;
      return a.claim.id < b.claim.id;
    });
    // Points into entries, which must not be sorted or resized from here on.
    std::vector<const Entry*> kept;
    for (const auto& u : entries) {
      // Rivals include entries that have themselves lost, so the outcome does not depend on the
      // order of checking.
      const bool lost = std::any_of(entries.begin(), entries.end(), [&](const Entry& q) {
        return q.claim.id != u.claim.id && contradict(u.claim, q.claim) && loses_to(u.claim, q.claim);
      });
      if (!lost) {
        kept.push_back(&u);
      } else if (!u.incoming) {
        // Only a stored loser is reported, for later invalidation; an incoming loser is added to
        // none of the lists.
        resolution.superseded.push_back(u.claim.id);
      }
    }
    // Used only for lookup, so its ordering by address does not reach the output.
    std::map<const Entry*, std::set<std::string>> conflicts;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      for (std::size_t j = i + 1; j < kept.size(); ++j) {
        if (!contradict(kept[i]->claim, kept[j]->claim)) continue;
        conflicts[kept[i]].insert(kept[j]->claim.id);
        conflicts[kept[j]].insert(kept[i]->claim.id);
      }
    }
    for (const Entry* entry : kept) {
      StoredClaim claim = entry->claim;
      if (auto found = conflicts.find(entry); found != conflicts.end()) {
        claim.status = "conflicted";
        for (const auto& id : found->second) {
          if (std::find(claim.invalidated_by.begin(), claim.invalidated_by.end(), id) == claim.invalidated_by.end()) {
            claim.invalidated_by.push_back(id);
          }
        }
        resolution.conflicted.push_back(std::move(claim));
      } else if (entry->incoming) {
        resolution.accepted.push_back(std::move(claim));
      } else if (claim.status == "conflicted") {
        // No surviving rival contradicts this stored claim any more, so its old conflict is
        // lifted. Other stored claims without a conflict need no rewrite and are not returned.
        claim.status = "provisional";
        claim.invalidated_by.clear();
        resolution.accepted.push_back(std::move(claim));
      }
    }
  }
  auto by_id = [](const StoredClaim& a, const StoredClaim& b) { return a.id < b.id; };
  std::sort(resolution.accepted.begin(), resolution.accepted.end(), by_id);
  std::sort(resolution.conflicted.begin(), resolution.conflicted.end(), by_id);
  std::sort(resolution.superseded.begin(), resolution.superseded.end());
  // Relies on the sort above, as unique removes only neighbouring repeats.
  resolution.superseded.erase(std::unique(resolution.superseded.begin(), resolution.superseded.end()),
                              resolution.superseded.end());
  return resolution;
}

std::vector<StoredClaim> reconcile_claims(ContextStore& store, const std::string& project_key,
                                          const std::string& workspace_key, const std::vector<StoredClaim>& incoming) {
  if (incoming.empty()) return {};
  std::set<std::string> paths, symbols;
  bool subjectless = false;
  for (const auto& claim : incoming) {
    paths.insert(claim.paths.begin(), claim.paths.end());
    symbols.insert(claim.symbols.begin(), claim.symbols.end());
    // A claim without paths and symbols cannot be matched by the two reads below, so one of them
    // is enough to call for the top claims as well.
    subjectless = subjectless || (claim.paths.empty() && claim.symbols.empty());
  }
  std::vector<StoredClaim> candidates = read_claims_for_paths(store, project_key, workspace_key,
                                                              {paths.begin(), paths.end()}, kCandidateLimit);
  auto by_symbol = read_claims_for_symbols(store, project_key, workspace_key, {symbols.begin(), symbols.end()},
                                           kCandidateLimit);
  candidates.insert(candidates.end(), by_symbol.begin(), by_symbol.end());
  if (subjectless) {
    auto top = read_top_claims(store, project_key, workspace_key, kCandidateLimit);
    candidates.insert(candidates.end(), top.begin(), top.end());
  }
  // The same claim can come back from several reads. Sorting by id puts its copies side by side
  // for unique, and the stable sort keeps the one read first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const StoredClaim& a, const StoredClaim& b) { return a.id < b.id; });
  candidates.erase(std::unique(candidates.begin(), candidates.end(),
                               [](const StoredClaim& a, const StoredClaim& b) { return a.id == b.id; }),
                   candidates.end());
  auto resolution = resolve_claim_conflicts(candidates, incoming);
  std::vector<StoredClaim> out = std::move(resolution.accepted);
  out.insert(out.end(), resolution.conflicted.begin(), resolution.conflicted.end());
  for (const auto& id : resolution.superseded) {
    // Superseded claims are known by id only, so the full record is fetched again from the
    // candidates before its status is changed.
    auto found = std::find_if(candidates.begin(), candidates.end(), [&](const StoredClaim& c) { return c.id == id; });
    if (found == candidates.end()) continue;
    StoredClaim invalidated = *found;
    invalidated.status = "invalidated";
    out.push_back(std::move(invalidated));
  }
  return out;
}

// The count covers the records reconciled, including stored claims that were re-marked, so it can
// exceed the number of incoming claims.
std::size_t persist_provider_records(ContextStore& store, const std::string& project_key,
                                     const std::string& workspace_key, const std::vector<StoredClaim>& incoming) {
  const auto written = reconcile_claims(store, project_key, workspace_key, incoming);
  if (written.empty()) return 0;
  if (auto stored = upsert_claims(store, written); !stored) {
    QZ_LOG_DEBUG(kStoreLogTarget, "[project-context] reconciled claim write failed: {}",
                 stored.error().display());
  }
  return written.size();
}

}  // namespace qz::project_context
