/*
 * Turns the documentation operations into commands whose failures are plain text. An asynchronous
 * command packs its arguments into a body, and `guarded` awaits the repository guard, runs the
 * body on the blocking pool and folds the kinds of failure into one. Changes to a single document
 * get their body from `locked_operation`, which puts lock, root, operation and index rebuild in
 * that order. The guard is therefore taken before the mutation lock, and the lock is held only on
 * a pool thread. Read and search skip all this and run directly on the caller's thread.
 */
#include "documentation/documentation_commands.hpp"

#include <functional>
#include <variant>

#include "core/runtime/blocking_pool.hpp"
#include "documentation/change_sets.hpp"
#include "documentation/document_operations.hpp"
#include "documentation/documentation_index.hpp"
#include "documentation/documentation_search.hpp"
#include "documentation/file_primitives.hpp"
#include "documentation/mutation_lock.hpp"
#include "merge_integration/repository_mutation_guard.hpp"

namespace qz::documentation {
namespace {

// The guard, then `body` on the blocking pool while it is held.
template <class T>
Answer<T> guarded(storage::Database* database, const DocumentationScope& scope, std::function<DocResult<T>()> body) {
  // Awaited before any pool thread is used, so a command waiting for the guard suspends its
  // coroutine and does not occupy a thread.
  auto guard = co_await merge_integration::await_repository_mutation_guard(database, scope_guard_paths(scope));
  if (!guard) co_return fail(std::move(guard).error());
  // The body moves into the job, so everything it captured lives as long as the job does.
  auto job = [body = std::move(body)] { return body(); };
  auto ran = co_await rt::run_blocking(std::move(job));
  // Released once the body has ended and before its result is looked at, so success and both
  // failures below give the guard back at the same point.
  guard->reset();
  // Two layers of failure: the outer one means the pool could not run the job to its end, the
  // inner one is the documentation error of the body itself. Only when both are good is there a
  // value, hence the double dereference below.
  if (!ran) co_return fail(ran.error().display());
  if (!*ran) co_return fail(ran->error().message());
  co_return std::move(**ran);
}

// Lock, root, operation, index rebuild (its workspace dropped).
template <class T>
std::function<DocResult<T>()> locked_operation(
    DocumentationScope scope, bool create, std::function<DocResult<T>(const documentation::DocumentationRoot&)> run) {
  // Scope and operation are moved into the closure because it runs later, on another thread, when
  // this function has long returned. The inner lambda can use references, as it is run within the
  // call that takes the lock.
  return [scope = std::move(scope), create, run = std::move(run)] {
    return with_documentation_mutation_lock<T>([&]() -> DocResult<T> {
      // Resolved under the lock and anew for each run. `create` is true only for the command that
      // creates a document; the others pass false.
      QZ_TRY(auto root, resolve_root(scope, create));
      // A failed operation returns here and the index is left as it was.
      QZ_TRY(T out, run(root));
      // Still under the lock, so no other command that takes it can change the tree between the
      // operation and the rebuild. It also runs when the operation had nothing to do, as for a
      // document already archived. A failure here is returned in place of `out`, after the
      // operation has done its work on the files.
      QZ_TRY_VOID(rewrite_documentation_index(root.folder));
      return out;
    });
  };
}

}  // namespace

Answer<DocumentationWorkspace> run_get_workspace(storage::Database* database, DocumentationScope scope) {
  // The scope is copied into the body because `guarded` needs it too, for the paths to guard.
  std::function<DocResult<DocumentationWorkspace>()> body = [scope] { return open_documentation_workspace(scope, false); };
  // `guarded` takes the scope by reference; that holds because the parameter lives in this
  // coroutine's frame until the awaited call is done.
  co_return co_await guarded<DocumentationWorkspace>(database, scope, std::move(body));
}

Answer<DocumentationWorkspace> run_initialize(storage::Database* database, DocumentationScope scope) {
  std::function<DocResult<DocumentationWorkspace>()> body = [scope] {
    // Opening the workspace takes a scope and not a resolved root, so these bodies take the lock
    // themselves and do not go through `locked_operation`.
    return with_documentation_mutation_lock<DocumentationWorkspace>(
        [&] { return open_documentation_workspace(scope, true); });
  };
  co_return co_await guarded<DocumentationWorkspace>(database, scope, std::move(body));
}

Answer<DocumentationWorkspace> run_reindex(storage::Database* database, DocumentationScope scope) {
  std::function<DocResult<DocumentationWorkspace>()> body = [scope] {
    // Differs from the initialisation only in the `false`, and from reading the workspace only in
    // the lock.
    return with_documentation_mutation_lock<DocumentationWorkspace>(
        [&] { return open_documentation_workspace(scope, false); });
  };
  co_return co_await guarded<DocumentationWorkspace>(database, scope, std::move(body));
}

Answer<DocumentationDocument> run_create_document(storage::Database* database, DocumentationScope scope,
                                                  DocumentationDocumentDraft draft) {
  // The draft is moved into the closure, while the scope is copied, since it is used again for the
  // guard below.
  auto body = locked_operation<DocumentationDocument>(
      scope, true, [draft = std::move(draft)](const documentation::DocumentationRoot& root) {
        return create_document(root, draft);
      });
  co_return co_await guarded<DocumentationDocument>(database, scope, std::move(body));
}

Answer<DocumentationDocument> run_save_document(storage::Database* database, DocumentationScope scope,
                                                std::string document_id, std::string content,
                                                std::string expected_revision) {
  // The index is rebuilt from a scan taken after the write, so docu.json
  // holds what the tree holds then, a file another program changed while
  // the save ran included.
  auto body = locked_operation<DocumentationDocument>(
      scope, false,
      [id = std::move(document_id), content = std::move(content),
       expected = std::move(expected_revision)](const documentation::DocumentationRoot& root) {
        // The document handed back is the one this call returns, with the revision of the save;
        // the rebuild that follows does not replace it.
        return save_document_content(root, id, content, expected);
      });
  co_return co_await guarded<DocumentationDocument>(database, scope, std::move(body));
}

Answer<DocumentationDocument> run_update_document_metadata(storage::Database* database, DocumentationScope scope,
                                                           std::string document_id, DocumentationMetadataUpdate update,
                                                           std::string expected_revision) {
  auto body = locked_operation<DocumentationDocument>(
      scope, false,
      [id = std::move(document_id), update = std::move(update),
       expected = std::move(expected_revision)](const documentation::DocumentationRoot& root) {
        // The operation takes string views; they point into the strings the closure owns, which
        // outlast the call.
        return update_document_metadata(root, id, update, expected);
      });
  co_return co_await guarded<DocumentationDocument>(database, scope, std::move(body));
}

Answer<DocumentationDocument> run_move_document(storage::Database* database, DocumentationScope scope,
                                                std::string document_id, std::string new_relative_path,
                                                std::string expected_revision) {
  auto body = locked_operation<DocumentationDocument>(
      scope, false,
      [id = std::move(document_id), path = std::move(new_relative_path), expected = std::move(expected_revision)](
          const documentation::DocumentationRoot& root) { return move_document(root, id, path, expected); });
  co_return co_await guarded<DocumentationDocument>(database, scope, std::move(body));
}

Answer<DocumentationDocument> run_archive_document(storage::Database* database, DocumentationScope scope,
                                                   std::string document_id, std::string expected_revision) {
  // Archive, restore and move share this shape: only the operation differs, and the revision the
  // caller last saw travels with the id.
  auto body = locked_operation<DocumentationDocument>(
      scope, false,
      [id = std::move(document_id), expected = std::move(expected_revision)](
          const documentation::DocumentationRoot& root) { return archive_document(root, id, expected); });
  co_return co_await guarded<DocumentationDocument>(database, scope, std::move(body));
}

Answer<DocumentationDocument> run_restore_document(storage::Database* database, DocumentationScope scope,
                                                   std::string document_id, std::string expected_revision) {
  auto body = locked_operation<DocumentationDocument>(
      scope, false,
      [id = std::move(document_id), expected = std::move(expected_revision)](
          const documentation::DocumentationRoot& root) { return restore_document(root, id, expected); });
  co_return co_await guarded<DocumentationDocument>(database, scope, std::move(body));
}

Answer<void> run_delete_document(storage::Database* database, DocumentationScope scope, std::string document_id,
                                 std::string expected_revision, bool permanent) {
  // `locked_operation` and `guarded` both keep the result as a value, which void cannot be, so an
  // empty `std::monostate` stands for success and is dropped again at the end.
  auto body = locked_operation<std::monostate>(
      scope, false,
      [id = std::move(document_id), expected = std::move(expected_revision),
       permanent](const documentation::DocumentationRoot& root) -> DocResult<std::monostate> {
        QZ_TRY_VOID(delete_document(root, id, expected, permanent));
        return std::monostate{};
      });
  auto deleted = co_await guarded<std::monostate>(database, scope, std::move(body));
  if (!deleted) co_return fail(std::move(deleted).error());
  co_return Result<void, std::string>{};
}

Answer<DocumentationChangeSetResult> run_apply_changes(storage::Database* database, DocumentationScope scope,
                                                       DocumentationChangeSet request) {
  // Not built with `locked_operation`: applying a change set takes the mutation lock and rebuilds
  // the index itself, so the wrapper would ask for the same lock a second time.
  std::function<DocResult<DocumentationChangeSetResult>()> body = [scope, request = std::move(request)] {
    return apply_documentation_changes(scope, request);
  };
  co_return co_await guarded<DocumentationChangeSetResult>(database, scope, std::move(body));
}

Result<DocumentationDocument, std::string> read_documentation_document(const DocumentationScope& scope,
                                                                       const std::string& document_id) {
  // Nothing is created for a read. Each of the two steps can fail, and either error is turned into
  // its message.
  auto root = resolve_root(scope, false);
  if (!root) return fail(root.error().message());
  auto document = load_document_by_id(root->folder, document_id);
  if (!document) return fail(document.error().message());
  return std::move(*document);
}

Result<DocumentationSearchPage, std::string> search_documentation_page(
    const DocumentationScope& scope, const std::string& query, const std::optional<DocumentationSearchFilters>& filters,
    std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset) {
  // Missing arguments get their defaults here: empty filters, the default limit and offset 0, the
  // first page.
  auto page = search_documentation(scope, query, filters.value_or(DocumentationSearchFilters{}),
                                   limit.value_or(kDefaultSearchLimit), offset.value_or(0));
  if (!page) return fail(page.error().message());
  return std::move(*page);
}

}  // namespace qz::documentation
