#pragma once
// PreviewState: the live-preview state, registered as managed state at
// start-up: the dev-server table, the console entry store with its log file,
// and the preview window's lifecycle members.
//
// Locks: `dev_servers` (async) is held for one look-up, insertion or removal,
// never across other work. `console_entries` is a blocking leaf lock held
// only to append or copy; the log file's own leaf lock is taken after it is
// released. `open_lock` (async) is held by a window open for its whole run
// and is the one lock held while the window members are taken, one at a time.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/sync/async_guarded.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/cancellation_token.hpp"
#include "core/sync/guarded.hpp"
#include "preview/console_entry.hpp"
#include "preview/console_log_file.hpp"
#include "preview/console_store.hpp"
#include "preview/detection_settings.hpp"
#include "preview/dev_server_record.hpp"
#include "preview/open_preview.hpp"

namespace qz::preview {

// Project path (exactly as the interface sends it) -> its dev server.
using DevServerTable = sync::AsyncGuarded<std::unordered_map<std::string, DevServerInfo>>;

class PreviewState {
 public:
  // The console log file in ~/.quillarbor (none without a home folder), and
  // Chromium on the search path for the pages.
  PreviewState();
  // No page engine until one is set.
  explicit PreviewState(std::optional<std::filesystem::path> console_log_folder);

  // Shared with the detection tasks, which outlive no record but may outlive a command.
  std::shared_ptr<DevServerTable> dev_servers = std::make_shared<DevServerTable>();
  // The product's; tests shorten them.
  DetectionSettings detection_settings;

  sync::Guarded<ConsoleStore> console_entries;
  ConsoleLogFile console_log;

  sync::AsyncMutex open_lock;
  // The polling task of the open window checks a copy at every tick; open
  // and close cancel it and put a fresh one in its place.
  sync::Guarded<sync::CancellationToken> polling_token;
  sync::Guarded<std::optional<std::string>> preview_project_path;
  // The open preview window and its page; none while no window is open.
  sync::Guarded<std::shared_ptr<OpenPreview>> open_window;
  // The listeners of the current window's page events, replaced by each open.
  sync::Guarded<std::vector<shell::EventSubscription>> listener_ids;
  // Shows the pages; none (no browser found) fails every open. Looked for
  // by the first open through `find_page_engine` (under `open_lock`).
  std::shared_ptr<shell::PageEngine> page_engine;
  std::function<std::shared_ptr<shell::PageEngine>()> find_page_engine;
  // The private folder screenshots are written to (none: a fresh one in the temp folder).
  std::optional<std::filesystem::path> screenshot_folder;
};

// Appends the batch, then rewrites the console log file from the store as
// the append left it. Blocking (file work): call it from the blocking pool.
void append_console_entries(PreviewState& state, std::vector<ConsoleLogEntry> batch);

}  // namespace qz::preview
