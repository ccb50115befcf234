#include "settings/narrow_readers.hpp"

#include <atomic>
#include <cerrno>
#include <memory>

#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "platform/fs/read_file.hpp"
#include "settings/settings_normalize.hpp"
#include "settings/settings_store.hpp"

namespace qz::settings {
namespace {

constexpr const char* kNarrowReaderLogTarget = "quillarbor_lib::commands::settings";

// Empty until the first read after a write of settings.json.
std::atomic<std::shared_ptr<const SupervisedGitSwitch>>& supervised_git_switch_cache() {
  static std::atomic<std::shared_ptr<const SupervisedGitSwitch>> cache;
  return cache;
}

// The view read from settings.json; nullopt when the file does not exist,
// an error text when it cannot be read or parsed as the view.
template <class View>
Result<std::optional<View>, std::string> read_settings_view() {
  auto text = fs::read_file(settings_file_path());
  if (!text.has_value()) {
    if (text.error().os_code() == ENOENT) return std::optional<View>();
    return fail(text.error().display());
  }
  if (!is_valid_utf8(*text)) return fail(std::string("stream did not contain valid UTF-8"));
  auto view = json::decode_text<View>(*text);
  if (!view.has_value()) return fail(view.error().display());
  return std::optional<View>(std::move(*view));
}

}  // namespace

WorktreeStorageSettings read_isolated_worktree_storage_settings() {
  auto view = read_settings_view<WorktreeStorageSettings>();
  if (!view.has_value()) {
    QZ_LOG_WARN(kNarrowReaderLogTarget, "could not read isolated-worktree storage settings: {}", view.error());
    return {};
  }
  if (!view->has_value()) return {};
  WorktreeStorageSettings result;
  std::optional<std::string> root = trim_optional_text((*view)->isolated_worktree_root);
  if (root && is_absolute_with_parent(*root)) result.isolated_worktree_root = std::move(root);
  for (auto& managed : (*view)->managed_worktree_roots) {
    if (is_absolute_with_parent(managed)) result.managed_worktree_roots.push_back(std::move(managed));
  }
  return result;
}

SupervisedGitSwitch read_supervised_git_integration_switch() {
  if (auto cached = supervised_git_switch_cache().load(); cached != nullptr) return *cached;
  SupervisedGitSwitch reading;
  auto view = read_settings_view<SupervisedGitSettings>();
  if (!view.has_value()) {
    QZ_LOG_WARN(kNarrowReaderLogTarget, "could not read the supervised Git integration switch: {}", view.error());
    reading = {.state = SupervisedGitSwitch::State::kUnreadable, .read_error = std::move(view.error())};
  } else if (view->has_value() && (*view)->supervised_git_integration) {
    reading.state = SupervisedGitSwitch::State::kOn;
  }
  supervised_git_switch_cache().store(std::make_shared<const SupervisedGitSwitch>(reading));
  return reading;
}

void reset_supervised_git_switch_cache() { supervised_git_switch_cache().store(nullptr); }

}  // namespace qz::settings
