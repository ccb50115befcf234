#include "settings/narrow_readers.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/sync/guarded.hpp"
#include "core/utf8.hpp"
#include "platform/fs/read_file.hpp"
#include "settings/settings_normalize.hpp"
#include "settings/settings_store.hpp"

namespace qz::settings {
namespace {

constexpr const char* kNarrowReaderLogTarget = "quillarbor_lib::commands::settings";

// The last reading of the switch and the number of writes of settings.json
// so far. A reading is kept only if no write came while it was taken: a read
// that saw the file before a write must not outlive that write.
struct SwitchCache {
  std::shared_ptr<const SupervisedGitSwitch> reading;  // empty until the first read after a write
  std::uint64_t writes = 0;
};

// Never destroyed: guards may still read the switch while the process exits.
sync::Guarded<SwitchCache>& supervised_git_switch_cache() {
  static auto* cache = new sync::Guarded<SwitchCache>();
  return *cache;
}

// The view read from settings.json; nullopt when the file does not exist,
// an error text when it cannot be read or parsed as the view.
template <class View>
Result<std::optional<View>, std::string> read_settings_view() {
  auto text = fs::read_file(settings_file_path());
  if (!text.has_value()) {
    if (text.error().os_code() == ENOENT) return std::optional<View>();
    return fail(text.error().io.display());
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
    // A file whose metadata cannot be read (a link loop, a folder on the way
    // that cannot be searched) counts as missing, without a word; one that is
    // there and cannot be read or parsed is reported.
    struct stat info {};
    if (::stat(settings_file_path().c_str(), &info) == 0) {
      QZ_LOG_WARN(kNarrowReaderLogTarget, "could not read isolated-worktree storage settings: {}", view.error());
    }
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
  std::shared_ptr<const SupervisedGitSwitch> cached;
  std::uint64_t writes_before = 0;
  {
    auto cache = supervised_git_switch_cache().lock();
    cached = cache->reading;
    writes_before = cache->writes;
  }
  if (cached != nullptr) return *cached;
  SupervisedGitSwitch reading;
  auto view = read_settings_view<SupervisedGitSettings>();
  if (!view.has_value()) {
    QZ_LOG_WARN(kNarrowReaderLogTarget, "could not read the supervised Git integration switch: {}", view.error());
    reading = {.state = SupervisedGitSwitch::State::kUnreadable, .read_error = std::move(view.error())};
  } else if (view->has_value() && (*view)->supervised_git_integration) {
    reading.state = SupervisedGitSwitch::State::kOn;
  }
  auto kept = std::make_shared<const SupervisedGitSwitch>(reading);
  if (auto cache = supervised_git_switch_cache().lock(); cache->writes == writes_before) cache->reading = std::move(kept);
  return reading;
}

void reset_supervised_git_switch_cache() {
  auto cache = supervised_git_switch_cache().lock();
  cache->reading.reset();
  ++cache->writes;
}

}  // namespace qz::settings
