/*
 * Runs the preflight commands: loading the manifest, reporting status, detecting what is already
 * there, checking one or all capabilities, skipping, storing a secret and installing. Each command
 * first refuses a project path that is not absolute, and those that work on capabilities then read
 * the manifest afresh. A check goes from approval, where one is needed, to verification, then to
 * the stored row and last to the event for the interface. Work that blocks, such as storing a
 * secret or running an installer, is handed to the blocking pool. Failures come back as text for
 * the caller.
 */
#include "preflight/preflight_commands.hpp"

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <memory>

#include "core/runtime/blocking_pool.hpp"
#include "core/sync/join_handle.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "platform/confirm/confirmer.hpp"
#include "preflight/catalog.hpp"
#include "preflight/detect_existing.hpp"
#include "preflight/installer_runner.hpp"
#include "preflight/preflight_events.hpp"
#include "preflight/recipe_approval.hpp"
#include "preflight/secret_store.hpp"
#include "preflight/status_store.hpp"
#include "preflight/verification/verify_capability.hpp"

namespace qz::preflight {
namespace {

// The path is tested first, so a relative path is reported as such and not as a missing manifest.
Result<Manifest, std::string> load_checked_manifest(const std::string& project_path) {
  QZ_TRY_VOID(require_absolute_project_path(project_path));
  return load_preflight_manifest(project_path);
}

// The check of one capability, or "not approved" without running anything
// when it is a project recipe the person did not approve.
boost::asio::awaitable<PreflightCapabilityStatus> checked_capability(const confirm::Confirmer* confirmer,
                                                                     std::string project_path,
                                                                     ManifestCapability capability, bool approval) {
  // The caller has already worked out whether approval is needed. A refusal is returned as a
  // status with an error, not as a failed command, so it is stored and announced like any other
  // check.
  if (approval) {
    const bool approved = co_await approve_recipe(confirmer, project_path, capability);
    if (!approved) {
      co_return status_from_outcome(project_path, capability, CheckOutcome::error(std::string(kNotApproved)));
    }
  }
  co_return co_await verify_capability(project_path, capability);
}

// Takes the next unchecked capability until none is left.
boost::asio::awaitable<void> check_worker(std::shared_ptr<const Manifest> manifest,
                                          std::shared_ptr<const std::vector<bool>> refused,
                                          std::shared_ptr<std::vector<PreflightCapabilityStatus>> results,
                                          std::shared_ptr<std::atomic<std::size_t>> next, std::string project) {
  while (true) {
    // The atomic step gives each index to exactly one worker, so no two workers write the same
    // result slot. With three capabilities the calls return 0, 1 and 2, and whoever draws 3 or
    // more stops.
    const std::size_t i = next->fetch_add(1);
    if (i >= manifest->capabilities.size()) co_return;
    // The slot of a refused capability was filled before the workers started and must not be
    // overwritten by a real check.
    if ((*refused)[i]) continue;
    auto status = co_await verify_capability(project, manifest->capabilities[i]);
    (*results)[i] = std::move(status);
  }
}

// Stores the check's row; a failure to keep it is told with the check
// rather than dropped.
void record_status(storage::Database& database, PreflightCapabilityStatus& status) {
  // Callers store before they announce, since the text added below has to be in the status that
  // the event and the return value carry.
  auto written = upsert_capability_status(database, status);
  if (written.has_value()) return;
  // An earlier error is kept in front: "timeout" becomes "timeout; the status could not be saved:
  // ...", while a status without one gets the second part alone.
  status.error = (status.error ? *status.error + "; " : std::string()) +
                 "the status could not be saved: " + written.error().display();
}

// Sets the flag when the command's frame goes, finished or abandoned.
struct AbandonOnExit {
  // Shared, so that work still running on another thread can read the flag after this object is
  // gone.
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  AbandonOnExit() = default;
  // A copy would set the shared flag when it was destroyed, while the command was still running.
  AbandonOnExit(const AbandonOnExit&) = delete;
  AbandonOnExit& operator=(const AbandonOnExit&) = delete;
  ~AbandonOnExit() { flag->store(true); }
};

}  // namespace

// The test looks only at the form of the path and not at the disk. On a POSIX system "/work/demo"
// passes whether or not it exists, while "demo" and an empty path fail.
Result<void, std::string> require_absolute_project_path(const std::string& project_path) {
  // A folder that is not there yet is still a project: its manifest is
  // missing, its status empty and its secrets keyed by the path. A relative or
  // blank path would name a place under the core's own working directory.
  if (!std::filesystem::path(project_path).is_absolute()) {
    return fail("projectPath must be an absolute path: " + project_path);
  }
  return {};
}

boost::asio::awaitable<Result<Manifest, std::string>> load_manifest_command(std::string project_path) {
  co_return load_checked_manifest(project_path);
}

// Only the path is tested here; the result of the status computation, failure included, is passed
// on as it is.
boost::asio::awaitable<Result<PreflightStatusSummary, std::string>> status_command(storage::Database& database,
                                                                                   std::string project_path) {
  QZ_CO_TRY_VOID(require_absolute_project_path(project_path));
  co_return compute_preflight_status(database, project_path);
}

boost::asio::awaitable<Result<std::vector<PreflightDetectionHit>, std::string>> detect_existing_command(
    shell::ApplicationHandle app, std::string project_path) {
  QZ_CO_TRY(auto manifest, load_checked_manifest(project_path));
  const auto view = detection_view(manifest);
  // The secret lookup and the environment lookup are handed in as functions. The second returns
  // null for a variable that is not set, as getenv does.
  auto hits = detect_existing_capabilities(
      view, project_path,
      [](std::string_view project, std::string_view capability) { return has_preflight_secret(project, capability); },
      [](const std::string& name) -> const char* { return std::getenv(name.c_str()); });
  // Every hit is announced on its own, and the full list is returned as well.
  for (const auto& hit : hits) emit_detection_hit(app, project_path, hit);
  co_return hits;
}

// Checks every capability in the manifest: approvals first, then all checks side by side, then
// rows and events in manifest order. An empty manifest starts no worker and still ends with the
// summary event.
boost::asio::awaitable<Result<std::vector<PreflightCapabilityStatus>, std::string>> verify_all_command(
    shell::ApplicationHandle app, storage::Database& database, std::string project_path) {
  QZ_CO_TRY(auto manifest, load_checked_manifest(project_path));
  for (const auto& capability : manifest.capabilities) emit_verification_started(app, project_path, capability.id);
  // A catalog that cannot be loaded does not end the command; needs_approval is then called with
  // null in its place.
  const auto catalog = load_capability_catalog();
  const auto* confirmer = app.state().try_get<confirm::Confirmer>();

  // Approvals are asked one after another (a person answers them) before
  // any check starts.
  const std::size_t count = manifest.capabilities.size();
  // One slot per capability, at the same index as in the manifest, so the order of the results
  // does not depend on which check finishes first.
  auto results = std::make_shared<std::vector<PreflightCapabilityStatus>>(count);
  std::vector<bool> refused(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& capability = manifest.capabilities[i];
    if (!needs_approval(capability, catalog.has_value() ? &*catalog : nullptr)) continue;
    const bool approved = co_await approve_recipe(confirmer, project_path, capability);
    if (approved) continue;
    // Marks the slot as settled for check_worker; the status set next goes through the same
    // storing and announcing as the others.
    refused[i] = true;
    (*results)[i] = status_from_outcome(project_path, capability, CheckOutcome::error(std::string(kNotApproved)));
  }

  // The counter, manifest, refusals and results are held through shared pointers, so each worker
  // keeps them alive for itself even if this command's frame goes first.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  // The manifest is moved from here on, so later code must use shared_manifest or the count taken
  // earlier.
  auto shared_manifest = std::make_shared<const Manifest>(std::move(manifest));
  // Constant from here on: the workers read it at the same time without a lock, which holds only
  // while nobody writes to it.
  auto refused_shared = std::make_shared<const std::vector<bool>>(std::move(refused));
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<sync::JoinHandle<void>> workers;
  // Every check starts at once: the slowest alone sets how long the run takes.
  for (std::size_t w = 0; w < count; ++w) {
    workers.push_back(rt::spawn(executor, check_worker(shared_manifest, refused_shared, results, next, project_path)));
  }
  // All workers are waited for before the results are read, since the slots have no lock of their
  // own.
  for (auto& handle : workers) (void)co_await handle.join();

  for (auto& status : *results) {
    record_status(database, status);
    emit_verification_complete(app, status);
  }
  // Computed after the rows are stored. If it fails the command fails too, although the rows and
  // the events for each capability have already gone out.
  auto summary = compute_preflight_status(database, project_path);
  if (!summary.has_value()) co_return fail(summary.error());
  emit_all_complete(app, project_path, *summary);
  co_return std::move(*results);
}

boost::asio::awaitable<Result<PreflightCapabilityStatus, std::string>> verify_one_command(shell::ApplicationHandle app,
                                                                                          storage::Database& database,
                                                                                          std::string project_path,
                                                                                          std::string capability_id) {
  QZ_CO_TRY(auto manifest, load_checked_manifest(project_path));
  // Points into the local manifest, which must therefore stay in place, unmoved, until the check
  // is done.
  const ManifestCapability* capability = manifest.find(capability_id);
  // Turned down before the started event, so an unknown id leaves no check that seems to be
  // running.
  if (capability == nullptr) co_return fail(not_in_manifest(capability_id));
  emit_verification_started(app, project_path, capability_id);
  const auto catalog = load_capability_catalog();
  const bool approval = needs_approval(*capability, catalog.has_value() ? &*catalog : nullptr);
  auto status =
      co_await checked_capability(app.state().try_get<confirm::Confirmer>(), project_path, *capability, approval);
  record_status(database, status);
  emit_verification_complete(app, status);
  co_return status;
}

boost::asio::awaitable<Result<PreflightCapabilityStatus, std::string>> acknowledge_skip_command(
    shell::ApplicationHandle app, storage::Database& database, std::string project_path, std::string capability_id) {
  QZ_CO_TRY(auto manifest, load_checked_manifest(project_path));
  // The event below is sent only when the skip was accepted; a refusal goes back to the caller
  // alone.
  QZ_CO_TRY(auto status, acknowledge_optional_skip(database, manifest, project_path, capability_id));
  emit_verification_complete(app, status);
  co_return status;
}

boost::asio::awaitable<Result<void, std::string>> store_secret_command(std::string project_path,
                                                                       std::string capability_id, std::string value) {
  QZ_CO_TRY_VOID(require_absolute_project_path(project_path));
  auto store = [&] { return store_preflight_secret(project_path, capability_id, value); };
  auto stored = co_await rt::run_blocking(std::move(store));
  // There are two layers of failure: this one is that of the blocking pool's run, while the
  // store's own outcome lies inside and is returned unchanged.
  if (!stored.has_value()) co_return fail("io error: " + stored.error().display());
  co_return std::move(*stored);
}

boost::asio::awaitable<Result<agents::InstallRunResult, std::string>> run_auto_install_command(
    shell::ApplicationHandle app, storage::Database& database, std::string project_path, std::string capability_id) {
  QZ_CO_TRY_VOID(require_absolute_project_path(project_path));
  std::vector<std::string> guarded;
  guarded.push_back(project_path);
  QZ_CO_TRY(auto guard, co_await merge_integration::await_repository_mutation_guard(&database, std::move(guarded)));
  // Read only once the guard is held, because generate_manifest_command replaces the file under
  // the same kind of guard.
  QZ_CO_TRY(auto manifest, load_preflight_manifest(project_path));
  const ManifestCapability* capability = manifest.find(capability_id);
  if (capability == nullptr) co_return fail(not_in_manifest(capability_id));
  QZ_CO_TRY(auto catalog, load_capability_catalog());
  // Looked up by catalog_ref, as the id is a rewritten form that the catalog does not use as a
  // key.
  const auto entry = catalog.find(capability->catalog_ref);
  if (entry == catalog.end()) co_return fail("Catalog entry " + capability->catalog_ref + " not found");
  // Lives in the coroutine's frame, so its destructor sets the flag both on a normal return, when
  // the installer has already finished, and when the frame is destroyed while the installer still
  // runs.
  AbandonOnExit abandon;
  // Everything is captured by value, the remediation included, because the blocking thread may
  // still be using it after this frame is gone. The inner progress function may use references, as
  // they point into this closure.
  auto run = [remediation = entry->second.remediation, app, project_path, capability_id, flag = abandon.flag] {
    return run_automated_remediation(
        remediation,
        [&](std::string_view line, std::string_view stream) {
          emit_installer_progress(app, project_path, capability_id, line, stream);
        },
        prerequisite_installer_bounds(), flag);
  };
  auto ran = co_await rt::run_blocking(std::move(run));
  // As with storing a secret, only a failed run on the pool gets the "io error" prefix; the
  // installer's own result or failure is passed on below.
  if (!ran.has_value()) co_return fail("io error: " + ran.error().display());
  co_return std::move(*ran);
}

}  // namespace qz::preflight
