/*
 * Applies a set of document updates and creations as one unit: every change is checked and planned
 * before the first document is written, and a failed write or index rewrite rolls back those
 * already made. Under the mutation lock it first undoes sets cut off earlier, then scans the tree,
 * plans against that scan, records the undo data and writes in plan order. The planners share one
 * Planning object, and a change's position in its plan links the snapshots, the revisions and the
 * journal. The index is rewritten last.
 */
#include "documentation/change_sets.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "core/kill_point/kill_point.hpp"
#include "core/white_space.hpp"
#include "documentation/documentation_index.hpp"
#include "documentation/documentation_internal.hpp"
#include "documentation/field_rules.hpp"
#include "documentation/file_primitives.hpp"
#include "documentation/interrupted_writes.hpp"
#include "documentation/markdown/document_file.hpp"
#include "documentation/mutation_lock.hpp"
#include "documentation/tree_scan.hpp"

namespace qz::documentation {
namespace {

// The message in validate_change_set spells out 100 itself, so the two must change together.
constexpr std::size_t kMaxChanges = 100;
// Counted in bytes, so a summary with non-ASCII text reaches it with fewer characters.
constexpr std::size_t kMaxSummaryBytes = 10000;

// One change ready to be written. Both optionals are set for an update and empty for a creation,
// so a snapshot without bytes stands for a file that was not there before.
struct PlannedChange {
  std::string relative_path;
  FrontmatterDisk front_matter;
  std::string body;
  std::optional<std::string> expected_revision;
  std::optional<std::string> previous_bytes;
  // The revision of the rendered text: what the write will leave on disk.
  std::string written_revision;
};

// Borrows the root, the set and, through by_id, the scanned documents; apply_locked keeps all of
// them alive and unchanged while it plans.
struct Planning {
  const documentation::DocumentationRoot& root;
  const DocumentationChangeSet& set;
  std::map<std::string, const DocumentationDocument*> by_id;
  // Taken once, so that all documents the set touches carry the same time.
  std::string instant;
  std::set<std::string> target_ids;
  std::set<std::vector<std::string>> target_paths;
  std::vector<PlannedChange> plan;
};

// Splits the path so that targets are compared piece by piece rather than as text.
std::vector<std::string> path_key(std::string_view path) {
  std::vector<std::string> key;
  for (const auto piece : path_pieces(path)) key.emplace_back(piece);
  return key;
}

// Fails the set when another change already claimed the id or the path. Two updates of one
// document, for example, stop at the second, whose id is already in the set; otherwise the later
// one would be planned from content the earlier one replaces.
DocResult<void> claim_targets(Planning& planning, const std::string& id, std::string_view path) {
  const bool new_id = planning.target_ids.insert(id).second;
  const bool new_path = planning.target_paths.insert(path_key(path)).second;
  if (!new_id || !new_path) return fail(DocumentationError::invalid_document("change set contains duplicate targets"));
  return {};
}

// Replaces each list whole, so an update must send the full list: an entry it leaves out is
// dropped from the document. Status, times, sessions and git fields are left to the planners.
void replace_lists(FrontmatterDisk& f, const DocumentationChange& change) {
  f.title = std::string(trim_white_space(change.title));
  f.description = std::string(trim_white_space(change.description));
  f.tags = normalize_string_list(change.tags);
  f.features = normalize_string_list(change.features);
  f.application_sections = normalize_string_list(change.application_sections);
  f.source_paths = normalize_string_list(change.source_paths);
  f.related_docs = normalize_string_list(change.related_docs);
}

// Plans an update against the scanned document. Category and path must stay as they are, and
// nothing is written here.
DocResult<void> plan_update(Planning& planning, const DocumentationChange& change) {
  const std::string& id = *change.document_id;
  const auto found = planning.by_id.find(id);
  if (found == planning.by_id.end()) return fail(DocumentationError::not_found(id));
  const DocumentationDocument& document = *found->second;
  // The change was based on another revision than the one scanned, so applying it would overwrite
  // somebody's later edit.
  if (*change.expected_revision != document.revision) {
    return fail(DocumentationError::conflict(*change.expected_revision, document.revision));
  }
  if (document.status == DocumentationStatus::kArchived) {
    return fail(DocumentationError::invalid_document("archived document " + id + " must be restored before AI update"));
  }
  if (change.category != document.category) {
    return fail(
        DocumentationError::invalid_document("update cannot change category for " + id + "; use move explicitly"));
  }
  if (change.relative_path && *change.relative_path != document.relative_path) {
    return fail(DocumentationError::invalid_document("update cannot move " + id + "; use move explicitly"));
  }
  QZ_TRY(std::string target, validate_document_placement(document.relative_path));
  // Keeps the whole old file in memory, since these bytes are what the undo record and a rollback
  // restore.
  QZ_TRY(std::string previous, read_document_bytes(planning.root, target));
  // Starts from the document's own front matter, so what is not overwritten below is carried over.
  FrontmatterDisk f = frontmatter_of(document);
  replace_lists(f, change);
  const std::string& session = planning.set.source_session_id;
  // A session that updates the same document again is listed once.
  if (std::find(f.source_sessions.begin(), f.source_sessions.end(), session) == f.source_sessions.end()) {
    f.source_sessions.push_back(session);
  }
  f.updated_at = planning.instant;
  record_git_state(f, planning.root.workspace);
  // Rendered here for its revision, which the undo record needs before the write. A text that
  // cannot be rendered also fails the set before any document is written.
  QZ_TRY(std::string text, render_document(f, change.content));
  QZ_TRY_VOID(claim_targets(planning, id, target));
  planning.plan.push_back({target, std::move(f), change.content, *change.expected_revision, std::move(previous),
                           document_revision(text)});
  return {};
}

// Plans a new document under an id made here, since validate_change refuses one from the caller.
DocResult<void> plan_create(Planning& planning, const DocumentationChange& change) {
  const std::string id = new_document_id();
  std::string target;
  if (change.relative_path) {
    // A path the caller chose must suit the category; without one, a path is allocated from the
    // category, title and id.
    QZ_TRY(target, validate_category_placement(*change.relative_path, change.category));
  } else {
    QZ_TRY(target, allocate_document_path(planning.root, change.category, change.title, id));
  }
  struct stat info {};
  // Refuses a path that is already taken. Two creations aimed at the same free path both pass this
  // test, and claim_targets stops the second.
  if (::stat((planning.root.folder / internal::slash_joined(target)).c_str(), &info) == 0) {
    return fail(DocumentationError::invalid_path(portable_document_path(target) + " already exists"));
  }
  const GitState git = capture_git_state(planning.root.workspace);
  FrontmatterDisk f;
  f.id = id;
  f.category = change.category;
  f.status = DocumentationStatus::kActive;
  replace_lists(f, change);
  f.created_at = planning.instant;
  f.updated_at = planning.instant;
  f.source_sessions = {planning.set.source_session_id};
  // Branch and commit may each be missing; the list then stays empty.
  if (git.branch) f.branches.push_back(*git.branch);
  if (git.commit) f.commits.push_back(*git.commit);
  QZ_TRY(std::string text, render_document(f, change.content));
  QZ_TRY_VOID(claim_targets(planning, id, target));
  planning.plan.push_back({target, std::move(f), change.content, std::nullopt, std::nullopt, document_revision(text)});
  return {};
}

// One entry for each planned change, in plan order, because the journal refers to changes by
// index.
std::vector<AppliedChangeSnapshot> snapshots_of(const std::vector<PlannedChange>& plan) {
  std::vector<AppliedChangeSnapshot> snapshots;
  for (const auto& planned : plan) snapshots.push_back({planned.relative_path, planned.previous_bytes});
  return snapshots;
}

// In the same order as snapshots_of, so entry i of both describes the same change.
std::vector<std::string> revisions_of(const std::vector<PlannedChange>& plan) {
  std::vector<std::string> revisions;
  for (const auto& planned : plan) revisions.push_back(planned.written_revision);
  return revisions;
}

// Drops the set's undo record on every way out: once the call ends the set
// is applied, or undone as far as it can be.
struct RecordClearer {
  // Empty until recording succeeds, so an earlier return clears nothing. Copying is deleted
  // because two holders would clear the same record twice.
  std::optional<ChangeSetRecord> record;
  RecordClearer() = default;
  RecordClearer(const RecordClearer&) = delete;
  RecordClearer& operator=(const RecordClearer&) = delete;
  ~RecordClearer() {
    if (record) clear_change_set(*record);
  }
};

// Must run under the mutation lock: the plan is only valid while the tree stays as it was scanned.
DocResult<DocumentationChangeSetResult> apply_locked(const DocumentationScope& scope,
                                                     const DocumentationChangeSet& set) {
  QZ_TRY_VOID(validate_change_set(set));
  QZ_TRY(auto root, resolve_root(scope, true));
  // A set of this workspace cut off by a kill is undone before the tree is
  // planned against again.
  undo_unfinished_change_sets(root);
  QZ_TRY_VOID(initialize_documentation_root(root));
  QZ_TRY(auto scanned, scan_documentation_tree(root.folder));
  Planning planning{root, set, {}, now_rfc3339_utc(), {}, {}, {}};
  // Holds the scanned ids only, so relatedDocs cannot name a document that the same set creates.
  std::set<std::string> existing;
  for (const auto& document : scanned.documents) {
    planning.by_id.emplace(document.id, &document);
    existing.insert(document.id);
  }
  for (const auto& change : set.changes) {
    // Comes before planning because the planners rely on it. If the fifth change fails, the four
    // before it have only been planned, not written.
    QZ_TRY_VOID(validate_change(change, existing));
    if (change.operation == DocumentationChangeOperation::kUpdate) {
      QZ_TRY_VOID(plan_update(planning, change));
    } else {
      QZ_TRY_VOID(plan_create(planning, change));
    }
  }

  // The undo must outlive a kill: recorded before the first write.
  RecordClearer recorded;
  // A failure here returns before any document is written, since a set without its record could
  // not be undone after a kill.
  QZ_TRY(recorded.record, record_change_set(root, snapshots_of(planning.plan), revisions_of(planning.plan)));
  core::kill_point("documentation_change_set.recorded");

  std::vector<AppliedChange> journal;
  DocumentationChangeSetResult result;
  result.source_session_id = set.source_session_id;
  result.summary = set.summary;
  for (std::size_t i = 0; i < planning.plan.size(); ++i) {
    const PlannedChange& planned = planning.plan[i];
    auto written =
        write_document(root, planned.relative_path, planned.front_matter, planned.body, planned.expected_revision);
    // The failed change is not in the journal. If the third of three writes fails, the journal
    // holds indexes 0 and 1, and those are rolled back.
    if (!written) {
      const auto notes = roll_back_applied_changes(root, snapshots_of(planning.plan), journal);
      return fail(attach_rollback_notes(std::move(written).error(), notes));
    }
    journal.push_back({i, written->revision});
    result.documents.push_back(std::move(*written));
    core::kill_point("documentation_change_set.written");
  }
  auto workspace = rewrite_documentation_index(root.folder);
  if (!workspace) {
    // The documents are rolled back first and the index is then rewritten to match them. That
    // second result is dropped, because the caller gets the error that caused the rollback.
    const auto notes = roll_back_applied_changes(root, snapshots_of(planning.plan), journal);
    (void)rewrite_documentation_index(root.folder);
    return fail(attach_rollback_notes(std::move(workspace).error(), notes));
  }
  result.workspace = std::move(*workspace);
  core::kill_point("documentation_change_set.indexed");
  return result;
}

}  // namespace

// Checks the set as a whole; the single changes are checked later, once the ids in the tree are
// known. A summary of exactly 10000 bytes still passes.
DocResult<void> validate_change_set(const DocumentationChangeSet& set) {
  if (set.schema_version != 1) {
    return fail(DocumentationError::invalid_document("unsupported change-set schemaVersion " +
                                                     std::to_string(set.schema_version)));
  }
  QZ_TRY_VOID(validate_source_session_id(set.source_session_id));
  if (set.changes.empty() || set.changes.size() > kMaxChanges) {
    return fail(DocumentationError::invalid_document("change set must contain between 1 and 100 changes"));
  }
  if (set.summary.size() > kMaxSummaryBytes || set.summary.find('\0') != std::string::npos) {
    return fail(DocumentationError::invalid_document("change-set summary is too large or contains NUL"));
  }
  return {};
}

DocResult<void> validate_change(const DocumentationChange& change, const std::set<std::string>& existing_ids) {
  QZ_TRY_VOID(validate_title(change.title));
  QZ_TRY_VOID(validate_description(change.description));
  QZ_TRY_VOID(validate_string_list("tags", change.tags));
  QZ_TRY_VOID(validate_string_list("features", change.features));
  QZ_TRY_VOID(validate_string_list("applicationSections", change.application_sections));
  QZ_TRY_VOID(validate_source_paths(change.source_paths));
  QZ_TRY_VOID(validate_string_list("relatedDocs", change.related_docs));
  for (const auto& entry : change.related_docs) {
    QZ_TRY_VOID(validate_document_id(entry));
    if (!existing_ids.contains(entry)) {
      return fail(DocumentationError::invalid_document("related document " + entry + " does not exist"));
    }
  }
  // An update must name its document and the revision it was based on, and plan_update
  // dereferences both without a further test. A creation may give neither.
  if (change.operation == DocumentationChangeOperation::kUpdate) {
    if (!change.document_id) return fail(DocumentationError::invalid_document("update change is missing documentId"));
    QZ_TRY_VOID(validate_document_id(*change.document_id));
    if (!change.expected_revision) {
      return fail(DocumentationError::invalid_document("update change is missing expectedRevision"));
    }
  } else if (change.document_id || change.expected_revision) {
    return fail(DocumentationError::invalid_document("create changes cannot supply documentId or expectedRevision"));
  }
  return {};
}

// The lock covers the whole call, from validation through a rollback to the clearing of the undo
// record.
DocResult<DocumentationChangeSetResult> apply_documentation_changes(const DocumentationScope& scope,
                                                                    const DocumentationChangeSet& set) {
  return with_documentation_mutation_lock<DocumentationChangeSetResult>([&] { return apply_locked(scope, set); });
}

}  // namespace qz::documentation
