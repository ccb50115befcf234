/*
 * Finds a Chromium for the preview and supplies the function that starts its process. The page
 * engine calls start_browser with a command line and gets back two pipes to talk through and an
 * `end` callback that stops the process tree and clears its ownership record.
 */
#include "preview/preview_browser.hpp"

#include <filesystem>

#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "core/log/log.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/shell/chromium_page_engine.hpp"
#include "preview/preview_log.hpp"

namespace qz::preview {
namespace preview_browser_detail {

constexpr std::string_view kBrowserSessionId = "preview-browser";

Result<shell::BrowserChild, std::string> start_browser(const std::vector<std::string>& argv) {
  process::ContainedSpawnOptions options{.argv = argv,
                                         .stdin_mode = process::StdioMode::kPipe,
                                         .stdout_mode = process::StdioMode::kPipe,
                                         .stderr_mode = process::StdioMode::kNull};
  const auto workspace = std::filesystem::temp_directory_path().string();
  auto owned = agents::start_owned_child(options, agents::OwnedProcessKind::kPreviewBrowserGroup, kBrowserSessionId,
                                         workspace);
  if (!owned) return fail(std::move(owned.error()));
  // Shared so that the `end` callback keeps the job, the child and the registration after this
  // function returns; only the two pipes move out to the caller.
  auto shared = std::make_shared<agents::OwnedChild>(std::move(*owned));
  shell::BrowserChild child{.commands = std::move(shared->stdin_pipe), .replies = std::move(shared->stdout_pipe),
                            .end = {}};
  child.end = [shared] {
    // The order matters: the record is retired only once the tree is proven stopped. On failure
    // the callback returns early, which keeps the record and avoids a blocking wait on a child
    // that may still run.
    if (auto ended = agents::terminate_process_job(shared->job); !ended) {
      QZ_LOG_WARN(kPreviewLogTarget, "[preview] The preview browser could not be proven stopped: {}", ended.error());
      return;
    }
    (void)shared->child.wait_blocking();
    (void)agents::retire_owned_process_record(shared->registration);
  };
  return child;
}

}  // namespace preview_browser_detail

std::shared_ptr<shell::PageEngine> make_preview_page_engine() {
  auto browser = shell::find_chromium(platform::augmented_path());
  if (!browser) return nullptr;
  return shell::make_chromium_page_engine(std::move(*browser), &preview_browser_detail::start_browser);
}

}  // namespace qz::preview
