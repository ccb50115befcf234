#pragma once
// The polling task of one preview window: twice a second it makes sure the
// page still carries the console bridge (installing it again when a document
// lost it), takes the entries the bridge buffered (the drain returns them as
// its value: the page's title is never touched), sends warnings and errors
// to the interface as preview-console-entry, stores every entry, and notices
// a window that went away on its own (preview-window-closed). It ends at the
// first tick after its token was cancelled.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

#include "core/sync/cancellation_token.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::preview {

class PreviewState;

struct PollingTimings {
  std::chrono::milliseconds first_wait{500};
  std::chrono::milliseconds tick{500};
  std::chrono::milliseconds after_presence_check{20};
};

boost::asio::awaitable<void> run_preview_polling(shell::ApplicationHandle app, PreviewState& preview,
                                                 std::string project_path, sync::CancellationToken token,
                                                 PollingTimings timings);

}  // namespace qz::preview
