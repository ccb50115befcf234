/*
 * Opens, focuses, refreshes, navigates and closes the preview window, and checks callback tokens
 * against it. open_preview_window builds an OpenPreview, publishes it in PreviewState and starts
 * the polling task; the other calls work on a copy of that shared pointer, so the page stays alive
 * for them even if the window is replaced meanwhile. Page calls run on the blocking pool. A window
 * ends through on_close_request, which announces it, or through destroy, which does not; both
 * empty the slot and close the page.
 */
#include "preview/preview_window.hpp"

#include <sys/random.h>

#include <boost/asio/this_coro.hpp>
#include <fmt/core.h>

#include <array>

#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/approval_server/preview_url.hpp"
#include "core/log/log.hpp"
#include "core/panic/panic.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "preview/console_bridge_script.hpp"
#include "preview/preview_log.hpp"
#include "preview/preview_state.hpp"
#include "preview/toolbar_actions.hpp"

namespace qz::preview {
namespace preview_window_detail {

constexpr const char* kNoEngine =
    "Failed to create preview window: no browser to show the page was found (install the chromium package)";

// Returns a copy and releases the lock at once, so the window may already be replaced when the
// caller uses it.
std::shared_ptr<OpenPreview> current(PreviewState& preview) { return *preview.open_window.lock(); }

// Takes the window out of the state when it is still the current one.
void forget(const shell::ApplicationHandle& app, PreviewState& preview, const std::shared_ptr<OpenPreview>& open) {
  {
    auto window = preview.open_window.lock();
    // Compared by identity: a late close of an old window must not clear the slot of its
    // successor.
    if (*window == open) window->reset();
  }
  if (open->window) app.remove_window(open->window);
}

// The close-request handler: one preview-window-closed per window, then the page ends.
void on_close_request(const shell::ApplicationHandle& app, PreviewState& preview,
                      const std::shared_ptr<OpenPreview>& open) {
  // exchange gives the previous value, so the first caller reads false and goes on, and later ones
  // stop here, for instance when the close command and the page's `gone` event both arrive.
  if (open->close_requested.exchange(true)) return;
  QZ_LOG_INFO(kPreviewLogTarget, "[preview] CloseRequested \u2014 emitting preview-window-closed for {}",
              open->project_path);
  app.emit(kPreviewWindowClosedEvent, open->project_path);
  forget(app, preview, open);
  if (open->page) open->page->close();
}

// Replacing a window ends it without a close request.
void destroy(const shell::ApplicationHandle& app, PreviewState& preview, const std::shared_ptr<OpenPreview>& open) {
  // Set before the page closes, so a `gone` event caused by that close finds the flag and
  // announces nothing.
  open->close_requested.store(true);
  forget(app, preview, open);
  if (open->page) open->page->close();
}

// Runs a job on the blocking pool and gives its result, or `if_panicked` when the pool reports
// that the job did not complete.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(F job, std::invoke_result_t<F&> if_panicked) {
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done.has_value()) co_return if_panicked;
  co_return std::move(*done);
}

std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues from where the last
  // call stopped.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got <= 0) QZ_PANIC("getrandom failed for the preview callback token");
    filled += static_cast<std::size_t>(got);
  }
  std::string hex;
  // Two digits per byte keep the leading zero (10 becomes "0a"), so 16 bytes give 32 characters.
  for (const auto byte : bytes) hex += fmt::format("{:02x}", byte);
  return hex;
}

// The approval server's port once it listens; the page's bridge then posts
// its actions there.
std::optional<std::uint16_t> callback_port(const shell::ApplicationHandle& app) {
  auto* broker = app.state().try_get<agents::ApprovalBroker>();
  return broker != nullptr ? broker->approval_port() : std::nullopt;
}

// Gives the refusal message, so an empty result means the address may be shown.
std::optional<std::string> refused_address(const std::string& url) {
  if (approval_server::parse_web_url(url)) return std::nullopt;
  return fmt::format("Only http and https addresses can be previewed: {}", url);
}

}  // namespace preview_window_detail

bool is_preview_callback_token(PreviewState& preview, std::string_view token) {
  auto open = preview_window_detail::current(preview);
  // With no window open no token matches. The length check also keeps the indexing below in range.
  if (!open || open->callback_token.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    // Collects the differing bits of all positions instead of stopping at the first mismatch: 'a'
    // (0x61) against 'b' (0x62) leaves 0x03, and later equal characters cannot clear it.
    difference |= static_cast<unsigned char>(open->callback_token[i] ^ token[i]);
  }
  return difference == 0;
}

// Stops the polling and forgets the project path, but leaves the window itself alone.
void reset_preview_polling(PreviewState& preview) {
  {
    auto token = preview.polling_token.lock();
    // The running task holds a copy that sees this cancel; the fresh token keeps the state from
    // holding a cancelled one.
    token->cancel();
    *token = sync::CancellationToken();
  }
  *preview.preview_project_path.lock() = std::nullopt;
}

void request_preview_close(const shell::ApplicationHandle& app, PreviewState& preview) {
  if (auto open = preview_window_detail::current(preview)) preview_window_detail::on_close_request(app, preview, open);
}

boost::asio::awaitable<Result<void, std::string>> open_preview_window(shell::ApplicationHandle app,
                                                                     PreviewState& preview,
                                                                     PreviewOpenRequest request,
                                                                     PollingTimings timings) {
  using namespace preview_window_detail;
  // Held until the coroutine returns, early failures included, so opens run one after another and
  // `page_engine` is only set by one of them at a time.
  auto held = co_await preview.open_lock.lock();
  // The same token goes into the state here and to the polling task at the end, so a later open or
  // close stops that task.
  sync::CancellationToken token;
  {
    auto polling = preview.polling_token.lock();
    polling->cancel();
    *polling = token;
  }
  preview.listener_ids.lock()->clear();
  if (auto old = current(preview)) {
    auto end_old = [app, &preview, old] {
      destroy(app, preview, old);
      return true;
    };
    co_await on_blocking_pool(std::move(end_old), false);
  }
  *preview.preview_project_path.lock() = request.project_path;
  preview.console_entries.lock()->clear();
  // Checked after the old window was ended and the console cleared, so a refused address still
  // closes the previous preview.
  if (auto refused = refused_address(request.url)) co_return fail(std::move(*refused));
  // A found engine is kept for later opens. An empty result is not remembered, so the next open
  // searches again and can find a browser installed meanwhile.
  if (!preview.page_engine && preview.find_page_engine) {
    auto find = [find = preview.find_page_engine] { return find(); };
    preview.page_engine = co_await on_blocking_pool(std::move(find), std::shared_ptr<shell::PageEngine>());
  }
  if (!preview.page_engine) co_return fail(std::string(kNoEngine));

  auto open = std::make_shared<OpenPreview>();
  open->project_path = request.project_path;
  open->callback_token = random_token();
  // Weak, because the event handlers go with the page and this object owns the page: a shared
  // pointer could form a cycle that keeps both alive.
  std::weak_ptr<OpenPreview> weak = open;
  // Weak: the page lives in the app-owned preview state; with the app gone, navigations are cancelled.
  const shell::WeakApplicationHandle weak_app(app);
  shell::PageEvents events{
      .navigation_requested =
          [weak_app, &preview](const std::string& url) {
            auto live = weak_app.lock();
            return live && on_preview_navigation(*live, preview, url);
          },
      .gone =
          [weak_app, &preview, weak] {
            auto live = weak_app.lock();
            if (auto open = weak.lock(); open && live) on_close_request(*live, preview, open);
          },
  };
  // The token must be drawn before this point because the script carries it. The callback port is
  // read once, so an approval server that starts listening later does not reach this script.
  const shell::PageOpenOptions options{.url = request.url,
                                       .title = "Quillarbor Preview \u2014 " + request.project_name,
                                       .init_script = preview_injection_text(callback_port(app), open->callback_token),
                                       .width = request.width.value_or(1024),
                                       .height = request.height.value_or(768)};
  auto start = [engine = preview.page_engine, options, events = std::move(events)]() mutable {
    return engine->open(options, std::move(events));
  };
  auto opened = co_await on_blocking_pool(
      std::move(start), Result<std::unique_ptr<shell::PageView>, std::string>(fail(std::string("engine panicked"))));
  // Nothing has been published in the state yet, so a failed open only drops the local object.
  if (!opened) co_return fail("Failed to create preview window: " + opened.error());
  // Shared from here on, because pool jobs and the polling task each need to keep the page alive
  // while they use it.
  open->page = std::shared_ptr<shell::PageView>(std::move(*opened));
  open->window = app.create_window(kPreviewWindowLabel);
  open->window->set_title(options.title);
  open->window->set_bounds({0, 0, options.width, options.height});
  open->window->set_visible(true);
  auto focus = [page = open->page] { return page->focus().has_value(); };
  // A failed focus does not fail the open; the window is just recorded as not focused.
  open->window->set_focused(co_await on_blocking_pool(std::move(focus), false));
  *preview.open_window.lock() = open;
  *preview.listener_ids.lock() = listen_to_page_events(app, preview);
  // Started only after `open_window` is set, since the task takes an empty slot for a window that
  // went away.
  rt::spawn_detached(co_await boost::asio::this_coro::executor,
                     run_preview_polling(app, preview, request.project_path, token, timings));
  QZ_LOG_INFO(kPreviewLogTarget, "Opened preview window for {}: {}", request.project_name, request.url);
  co_return Result<void, std::string>{};
}

// No open window is a plain false here, while a failed focus is an error. The window is marked
// focused only after the page accepted it.
boost::asio::awaitable<Result<bool, std::string>> focus_preview_window(PreviewState& preview) {
  auto open = preview_window_detail::current(preview);
  if (!open) co_return false;
  auto focus = [page = open->page] { return page->focus(); };
  auto focused = co_await preview_window_detail::on_blocking_pool(
      std::move(focus), Result<void, std::string>(fail(std::string("engine panicked"))));
  if (!focused) co_return fail(std::move(focused.error()));
  if (open->window) open->window->set_focused(true);
  co_return true;
}

boost::asio::awaitable<Result<void, std::string>> refresh_preview(PreviewState& preview) {
  auto open = preview_window_detail::current(preview);
  if (!open) co_return fail(std::string("Preview window not open"));
  // Reloads by navigating to the address the page shows now, so a user who followed links stays
  // there instead of returning to the first address.
  auto reload = [page = open->page]() -> Result<void, std::string> {
    auto url = page->url();
    if (!url) return fail(std::move(url.error()));
    if (auto navigated = page->navigate(*url); !navigated) return fail("Failed to refresh: " + navigated.error());
    return {};
  };
  co_return co_await preview_window_detail::on_blocking_pool(
      std::move(reload), Result<void, std::string>(fail(std::string("engine panicked"))));
}

boost::asio::awaitable<Result<void, std::string>> navigate_preview(PreviewState& preview, std::string url) {
  auto open = preview_window_detail::current(preview);
  if (!open) co_return fail(std::string("Preview window not open"));
  // The same address check as for an open; without a window the caller gets that error first,
  // whatever the address.
  if (auto refused = preview_window_detail::refused_address(url)) co_return fail(std::move(*refused));
  auto go = [page = open->page, url = std::move(url)]() -> Result<void, std::string> {
    if (auto navigated = page->navigate(url); !navigated) return fail("Failed to navigate: " + navigated.error());
    return {};
  };
  co_return co_await preview_window_detail::on_blocking_pool(
      std::move(go), Result<void, std::string>(fail(std::string("engine panicked"))));
}

boost::asio::awaitable<Result<void, std::string>> close_preview_window(shell::ApplicationHandle app,
                                                                      PreviewState& preview) {
  {
    auto token = preview.polling_token.lock();
    // Cancelled before the window goes, so a polling round that finds the slot empty takes it for
    // a deliberate close and emits no event of its own.
    token->cancel();
    *token = sync::CancellationToken();
  }
  // Succeeds without a window too, as request_preview_close then does nothing. It runs on the pool
  // because it closes the page.
  auto close = [app, &preview] {
    request_preview_close(app, preview);
    return true;
  };
  co_await preview_window_detail::on_blocking_pool(std::move(close), false);
  *preview.preview_project_path.lock() = std::nullopt;
  co_return Result<void, std::string>{};
}

}  // namespace qz::preview
