/*
 * Sets up the preview state and carries console batches into the store and then into the log file.
 */
#include "preview/preview_state.hpp"

#include "agents/user_folders.hpp"
#include "preview/preview_browser.hpp"

namespace qz::preview {

PreviewState::PreviewState() : PreviewState(agents::user_quillarbor_dir()) {
  find_page_engine = &make_preview_page_engine;
}

PreviewState::PreviewState(std::optional<std::filesystem::path> console_log_folder)
    : console_log(std::move(console_log_folder)) {}

void append_console_entries(PreviewState& state, std::vector<ConsoleLogEntry> batch) {
  std::uint64_t generation = 0;
  std::vector<ConsoleLogEntry> file_entries;
  {
    // Generation and copy are taken under the same lock as the append, so they belong together;
    // the file is written after the lock is released.
    auto store = state.console_entries.lock();
    store->append(std::move(batch));
    generation = store->generation();
    file_entries = store->log_file_entries();
  }
  state.console_log.write(generation, file_entries);
}

}  // namespace qz::preview
