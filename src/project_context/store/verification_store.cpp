/*
 * Reads recipes and runtime proofs from the context store and writes proofs. The insert and the
 * proof query both pass the CheckoutVersion through version_columns, so one version gives the same
 * column values on both sides and can be matched column by column. On insert, a corroborated proof
 * gets its reference from canonical_result_reference, and the row is marked verified just when
 * there is one; the query filters on that mark. Recipe reads drop duplicates by id, then hide
 * overridden project-wide recipes. Read errors are logged and swallowed, while the insert returns
 * its errors.
 */
#include "project_context/store/verification_store.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "project_context/store/store_database.hpp"

namespace qz::project_context {
namespace {

constexpr std::uint32_t kReadCap = 500;
constexpr std::size_t kLongestEvidenceRef = 200;
constexpr std::string_view kEvidencePrefix = "pc-result-sha256:";
// The column order must match the indexes in recipe_from_row. The text ends inside the WHERE
// clause so that callers can append conditions; the brackets around the OR keep an appended AND
// applying to both workspace and project-wide rows.
constexpr std::string_view kRecipeColumns =
    "SELECT id, project_key, workspace_key, label, commands, kind, proves, does_not_prove, paths, symbols, "
    "source_fingerprint FROM pc_verification_recipes WHERE project_key = ?1 AND (workspace_key = ?2 OR "
    "workspace_key = '')";

void log_verification_read_degraded(const storage::SqlError& error) {
  QZ_LOG_DEBUG(kStoreLogTarget, "project context read degraded: {}", error.message);
}

// A limit of 0 becomes 1 here and 900 becomes 500, unlike in query_runtime_proofs, where 0 returns
// nothing.
std::int64_t clamp_read_limit(std::uint32_t limit) { return std::clamp<std::uint32_t>(limit, 1, kReadCap); }

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// Builds the text a path has as an element of a JSON array, quotes included. The quotes make the
// LIKE search match a whole element: "a.cpp" in quotes is not found inside "lib/a.cpp".
std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass the
    // control character test below; the unsigned copy lets them through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

VerificationRecipe recipe_from_row(storage::Statement& row) {
  return {.id = row.get<std::string>(0),
          .project_key = row.get<std::string>(1),
          .workspace_key = row.get<std::string>(2),
          .label = row.get<std::string>(3),
          .commands = decode_text_list(row.get<std::string>(4)),
          .kind = row.get<std::string>(5),
          .proves = row.get<std::string>(6),
          .does_not_prove = row.get<std::string>(7),
          .paths = decode_text_list(row.get<std::string>(8)),
          .symbols = decode_text_list(row.get<std::string>(9)),
          .source_fingerprint = row.get<std::string>(10)};
}

// The version columns: kind, branch, detached, head, dirty and workspace generation.
struct VersionColumns {
  std::string kind = {};
  std::optional<std::string> branch = {};
  bool detached = false;
  std::optional<std::string> head = {};
  std::optional<std::int64_t> dirty_generation = {};
  std::int64_t workspace_generation = 0;
};

// Turns a version into the values that are both stored and searched for. A change here affects the
// insert and the query together, but rows already stored keep their old values and would stop
// matching.
VersionColumns version_columns(const CheckoutVersion& version) {
  // The column is a signed 64-bit integer, so a larger generation is held at the maximum instead
  // of turning negative.
  const auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  VersionColumns columns{.workspace_generation =
                             static_cast<std::int64_t>(std::min(version.workspace_generation, largest))};
  // Without git, the branch, head and dirty generation stay empty and detached stays false,
  // whatever the caller left in those fields, so they cannot keep two equal workspace generations
  // from matching.
  if (!version.is_git) {
    columns.kind = "workspace";
    return columns;
  }
  columns.kind = "git";
  columns.branch = version.branch;
  columns.detached = version.detached;
  columns.head = version.head_commit;
  columns.dirty_generation = version.dirty_generation;
  return columns;
}

}  // namespace

std::vector<std::string> decode_text_list(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return {};
  // An array that holds anything but strings is not used in part: the items read so far are
  // dropped and the raw text is split below. An empty array counts as all strings and gives an
  // empty list.
  if (auto parsed = json::parse(trimmed); parsed.has_value() && parsed->as_array() != nullptr) {
    std::vector<std::string> items;
    bool all_texts = true;
    for (const auto& value : *parsed->as_array()) {
      const auto* item = value.as_string();
      if (item == nullptr) {
        all_texts = false;
        break;
      }
      items.push_back(*item);
    }
    if (all_texts) return items;
  }
  std::vector<std::string> items;
  std::size_t start = 0;
  // The bound includes the size itself, where the search finds nothing and the piece is empty. For
  // "a, b" (size 4) the first piece ends at 1, the next runs from 2 to 4, and start becomes 5,
  // which ends the loop.
  while (start <= trimmed.size()) {
    const std::size_t end = std::min(trimmed.find_first_of("\n,", start), trimmed.size());
    const std::string_view piece = trim_white_space(trimmed.substr(start, end - start));
    if (!piece.empty()) items.emplace_back(piece);
    start = end + 1;
  }
  return items;
}

std::string verification_recipe_identity(const VerificationRecipe& recipe) {
  // Sorts a copy, so two recipes that list the same paths in a different order get the same
  // identity and the caller's recipe keeps its own order.
  std::vector<std::string> paths = recipe.paths;
  std::sort(paths.begin(), paths.end());
  std::string identity = recipe.kind + '\0' + recipe.label + '\0';
  for (std::size_t i = 0; i < paths.size(); ++i) identity += (i == 0 ? "" : ",") + paths[i];
  return identity;
}

std::vector<VerificationRecipe> query_verification_recipes(ContextStore& store, std::string_view project_key,
                                                           std::string_view workspace_key,
                                                           const std::vector<std::string>& paths, std::uint32_t limit) {
  const std::int64_t clamped = clamp_read_limit(limit);
  std::vector<VerificationRecipe> recipes;
  {
    auto connection = store.read_lock();
    const std::string sql =
        paths.empty()
            ? std::string(kRecipeColumns) + " ORDER BY id LIMIT ?3"
            : std::string(kRecipeColumns) + " AND (paths LIKE ?3 OR paths = '[]' OR paths = '') ORDER BY id LIMIT ?4";
    auto statement = connection->prepare(sql);
    if (!statement.has_value()) {
      log_verification_read_degraded(statement.error());
      return {};
    }
    // Runs the statement once and adds its rows. It returns false only for a failed bind, which
    // empties the whole result; a failed step returns true, so the rows read before it are kept.
    const auto collect = [&](const auto&... args) -> bool {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, and with
      // several paths the same statement runs again.
      statement->reset();
      if (auto bound = statement->bind_all(std::string(project_key), std::string(workspace_key), args...);
          !bound.has_value()) {
        log_verification_read_degraded(bound.error());
        return false;
      }
      while (true) {
        auto row = statement->step();
        if (!row.has_value()) {
          log_verification_read_degraded(row.error());
          return true;
        }
        if (!*row) return true;
        VerificationRecipe recipe = recipe_from_row(*statement);
        // A recipe that lists two of the wanted paths, or none at all, comes back for more than
        // one path, so its id is checked against those already held.
        const bool known = std::any_of(recipes.begin(), recipes.end(),
                                       [&](const VerificationRecipe& held) { return held.id == recipe.id; });
        if (!known) recipes.push_back(std::move(recipe));
      }
    };
    if (paths.empty()) {
      if (!collect(clamped)) return {};
    } else {
      for (const auto& path : paths) {
        // The SQL limit applies to each path separately. With a limit of 10 and 9 recipes held,
        // the next path can still add 10, making 19; the resize after the block cuts that back.
        if (static_cast<std::int64_t>(recipes.size()) >= clamped) break;
        if (!collect("%" + json_quote(path) + "%", clamped)) return {};
      }
    }
  }
  if (static_cast<std::int64_t>(recipes.size()) > clamped) recipes.resize(static_cast<std::size_t>(clamped));
  // Hiding takes two passes because rows come in id order, so a project-wide recipe can stand
  // before the workspace recipe that overrides it. It also runs after the cut to the limit: 10
  // collected recipes with 2 hidden give 8, and no others are fetched to fill up.
  std::set<std::string> overriding;
  for (const auto& recipe : recipes) {
    if (!recipe.workspace_key.empty()) overriding.insert(verification_recipe_identity(recipe));
  }
  if (overriding.empty()) return recipes;
  std::erase_if(recipes, [&](const VerificationRecipe& recipe) {
    return recipe.workspace_key.empty() && overriding.contains(verification_recipe_identity(recipe));
  });
  return recipes;
}

std::optional<std::string> canonical_result_reference(std::string_view session_id, std::string_view evidence_ref) {
  const std::string_view session = trim_white_space(session_id);
  const std::string_view reference = trim_white_space(evidence_ref);
  if (session.empty() || reference.empty() || utf8_char_count(reference) > kLongestEvidenceRef) return std::nullopt;
  // A reference already in final form passes through, so applying this function to its own result
  // changes nothing, and a proof whose reference was converted earlier keeps it on insert. The
  // size test comes first and leaves exactly 64 characters for the hex check.
  if (reference.size() == kEvidencePrefix.size() + 64 && reference.starts_with(kEvidencePrefix) &&
      is_hex(reference.substr(kEvidencePrefix.size()))) {
    return std::string(reference);
  }
  // The zero bytes keep the parts distinct: session "ab" with reference "c" would otherwise hash
  // the same input as session "a" with reference "bc".
  std::string input(kResultFingerprintLabel);
  input += '\0';
  input += session;
  input += '\0';
  input += reference;
  return std::string(kEvidencePrefix) + crypto::sha256_hex(input);
}

Result<void, ProjectContextError> insert_runtime_proof(ContextStore& store, const RuntimeProof& proof,
                                                       std::string_view project_key, std::string_view workspace_key,
                                                       const CheckoutVersion& version) {
  if (is_blank(project_key)) return fail(ProjectContextError::identity("runtime proof project key is empty"));
  const std::string& outcome = proof.outcome;
  if (outcome != "passed" && outcome != "failed" && outcome != "unavailable") {
    return fail(ProjectContextError::storage("runtime proof outcome is outside the pinned vocabulary"));
  }
  // Stays empty for an unavailable or uncorroborated proof and for a reference that cannot be
  // used. This is no error: the row is still written, with a null reference and verified off.
  std::optional<std::string> evidence;
  if (outcome != "unavailable" && proof.corroborated && proof.evidence_ref && !is_blank(*proof.evidence_ref)) {
    evidence = canonical_result_reference(proof.session_id, trim_white_space(*proof.evidence_ref));
  }
  const VersionColumns columns = version_columns(version);
  // The bind list below must follow the placeholder numbers; provenance_complete is the literal 1
  // between ?15 and ?16. On a repeated id every other column is overwritten, so a later proof
  // without evidence also clears the verified mark of the earlier one.
  constexpr std::string_view kInsert =
      "INSERT INTO pc_runtime_proofs (id, project_key, workspace_key, command_or_check, outcome, scope, evidence_ref, "
      "session_id, verified, version_kind, branch, detached, head_commit, dirty_generation, workspace_generation, "
      "provenance_complete, recorded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, 1, "
      "?16) ON CONFLICT(id) DO UPDATE SET project_key = excluded.project_key, workspace_key = excluded.workspace_key, "
      "command_or_check = excluded.command_or_check, outcome = excluded.outcome, scope = excluded.scope, evidence_ref "
      "= excluded.evidence_ref, session_id = excluded.session_id, verified = excluded.verified, version_kind = "
      "excluded.version_kind, branch = excluded.branch, detached = excluded.detached, head_commit = "
      "excluded.head_commit, dirty_generation = excluded.dirty_generation, workspace_generation = "
      "excluded.workspace_generation, provenance_complete = 1, recorded_at = excluded.recorded_at";
  auto connection = store.lock();
  auto statement = connection->prepare(kInsert);
  if (!statement.has_value()) return fail(store_error(statement.error()));
  if (auto bound = statement->bind_all(
          proof.id, std::string(project_key), std::string(workspace_key), proof.command_or_check, outcome, proof.scope,
          evidence, proof.session_id, evidence.has_value(), columns.kind, columns.branch, columns.detached,
          columns.head, columns.dirty_generation, columns.workspace_generation, proof.recorded_at);
      !bound.has_value()) {
    return fail(store_error(bound.error()));
  }
  if (auto done = statement->run(); !done.has_value()) return fail(store_error(done.error()));
  return {};
}

std::vector<RuntimeProof> query_runtime_proofs(ContextStore& store, std::string_view project_key,
                                               std::string_view workspace_key, const CheckoutVersion& version,
                                               std::uint32_t limit) {
  if (limit == 0 || is_blank(project_key)) return {};
  const VersionColumns columns = version_columns(version);
  std::vector<RuntimeProof> proofs;
  auto connection = store.read_lock();
  // Branch, head and dirty generation are compared with IS because they can be null, and "= NULL"
  // is never true in SQL; with "=", proofs of a detached checkout or a workspace without git would
  // never be found.
  auto statement = connection->prepare(
      "SELECT id, command_or_check, outcome, scope, evidence_ref, session_id, recorded_at FROM pc_runtime_proofs "
      "WHERE project_key = ?1 AND workspace_key = ?2 AND version_kind = ?3 AND branch IS ?4 AND detached = ?5 AND "
      "head_commit IS ?6 AND dirty_generation IS ?7 AND workspace_generation = ?8 AND provenance_complete = 1 AND "
      "verified = 1 AND evidence_ref IS NOT NULL AND trim(evidence_ref) <> '' ORDER BY recorded_at DESC, id LIMIT ?9");
  if (!statement.has_value()) {
    log_verification_read_degraded(statement.error());
    return proofs;
  }
  if (auto bound =
          statement->bind_all(std::string(project_key), std::string(workspace_key), columns.kind, columns.branch,
                              columns.detached, columns.head, columns.dirty_generation, columns.workspace_generation,
                              static_cast<std::int64_t>(std::min(limit, kReadCap)));
      !bound.has_value()) {
    log_verification_read_degraded(bound.error());
    return proofs;
  }
  while (true) {
    auto row = statement->step();
    // A failed step ends the read but keeps the proofs already collected.
    if (!row.has_value()) {
      log_verification_read_degraded(row.error());
      break;
    }
    if (!*row) break;
    // Corroborated is not a column that is read back; it is set because the query admits only
    // verified rows, and the insert marks a row verified only for a corroborated proof.
    proofs.push_back({.id = statement->get<std::string>(0),
                      .command_or_check = statement->get<std::string>(1),
                      .outcome = statement->get<std::string>(2),
                      .scope = statement->get<std::string>(3),
                      .session_id = statement->get<std::string>(5),
                      .recorded_at = statement->get<std::string>(6),
                      .evidence_ref = statement->get<std::optional<std::string>>(4),
                      .corroborated = true});
  }
  return proofs;
}

}  // namespace qz::project_context
