#include "platform/shell/chromium_page_engine.hpp"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fmt/core.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/base64.hpp"
#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/write_all.hpp"
#include "platform/process/pipe_signal_block.hpp"

namespace qz::shell {
namespace chromium_page_engine_detail {

using std::chrono::milliseconds;
constexpr milliseconds kReplyLimit{15'000};
constexpr std::size_t kKeptCommits = 64;
// The scheme of the page the browser shows in place of one that failed to load.
constexpr std::string_view kErrorPageScheme = "chrome-error:";
// What the browser answers a page call made while the main frame's new
// document is still being swapped in (the error page comes in a process of
// its own): the page is fine once that document has loaded.
constexpr std::string_view kNoActivePage = "Not attached to an active page";

// One browser and its one page, spoken to over the pipe.
class ChromiumPage final : public PageView {
 public:
  ChromiumPage(BrowserChild child, std::filesystem::path profile, PageEvents events)
      : child_(std::move(child)), profile_(std::move(profile)), events_(std::move(events)) {
    reader_ = std::thread([this] { read_loop(); });
  }
  ~ChromiumPage() override { close(); }

  Result<void, std::string> attach(const PageOpenOptions& options) {
    auto targets = call("Target.getTargets", json::Object{}, false);
    if (!targets) return fail(std::move(targets.error()));
    const auto* infos = targets->find("targetInfos");
    if (infos != nullptr && infos->as_array() != nullptr) {
      for (const auto& info : *infos->as_array()) {
        const auto* type = info.find("type");
        const auto* id = info.find("targetId");
        if (type && id && type->as_string() && *type->as_string() == "page" && id->as_string()) {
          target_id_ = *id->as_string();
          break;
        }
      }
    }
    if (target_id_.empty()) return fail(std::string("the browser opened no page"));
    auto attached = call("Target.attachToTarget",
                         json::Object{{"targetId", json::Value(target_id_)}, {"flatten", json::Value(true)}}, false);
    if (!attached) return fail(std::move(attached.error()));
    const auto* session = attached->find("sessionId");
    if (session == nullptr || session->as_string() == nullptr) return fail(std::string("no page session"));
    {
      std::lock_guard lock(mutex_);
      session_id_ = *session->as_string();
      // The browser names a page's main frame after its target.
      main_frame_id_ = target_id_;
    }
    for (const auto& [method, params] :
         std::vector<std::pair<std::string, json::Object>>{
             {"Page.enable", {}},
             {"Page.addScriptToEvaluateOnNewDocument", {{"source", json::Value(options.init_script)}}}}) {
      if (auto done = call(method, params, true); !done) return fail(std::move(done.error()));
    }
    // A page that does not answer yet still gets its window: it shows the
    // browser's error page, and a reload retries the address.
    auto loaded = load(options.url);
    if (!loaded) return fail(std::move(loaded.error()));
    return {};
  }

  // Returns once the new document has committed and the main frame has
  // stopped loading it. A commit alone is too early: the document is not
  // parsed yet (its title is still empty), and a document that comes in a
  // renderer of its own, as the browser's error page for a failed load does,
  // answers a screenshot with "no active page" until it has loaded. A load
  // that fails commits that error page in its place, so it is waited for the
  // same way; an aborted load commits nothing. A navigation within the
  // document has no loader and nothing to wait for; one that does not load
  // in time, or that the page replaces with a navigation of its own, is left
  // running, as the browser accepted it.
  Result<void, std::string> navigate(const std::string& url) override {
    auto loaded = load(url);
    if (!loaded) return fail(std::move(loaded.error()));
    if (!loaded->empty()) return fail(std::move(*loaded));
    return {};
  }

  // The navigation itself: fails when the browser could not be asked; else
  // the text of a load that failed, empty when the page loaded.
  Result<std::string, std::string> load(const std::string& url) {
    {
      std::lock_guard lock(mutex_);
      last_address_ = url;
    }
    auto done = call("Page.navigate", json::Object{{"url", json::Value(url)}}, true);
    if (!done) return fail(std::move(done.error()));
    std::string error;
    if (const auto* text = done->find("errorText"); text && text->as_string()) error = *text->as_string();
    const auto* loader = done->find("loaderId");
    if (loader != nullptr && loader->as_string() != nullptr && !loader->as_string()->empty() &&
        error != "net::ERR_ABORTED") {
      const std::string& id = *loader->as_string();
      std::unique_lock lock(mutex_);
      if (const auto* frame = done->find("frameId"); frame && frame->as_string()) main_frame_id_ = *frame->as_string();
      replied_.wait_for(lock, kReplyLimit, [&] {
        return gone_ || loaded_loaders_.contains(id) || (committed_loaders_.contains(id) && main_loader_ != id);
      });
      committed_loaders_.erase(id);
      loaded_loaders_.erase(id);
    }
    return error;
  }
  // The address the window shows. While the browser shows its own error page
  // for a load that failed (or has not committed it yet), that is the address
  // the load was for, so that a reload retries it.
  Result<std::string, std::string> url() override {
    auto info = call("Target.getTargetInfo", json::Object{{"targetId", json::Value(target_id_)}}, false);
    if (!info) return fail(std::move(info.error()));
    const auto* target = info->find("targetInfo");
    const auto* url = target ? target->find("url") : nullptr;
    if (url == nullptr || url->as_string() == nullptr) return fail(std::string("the page has no address"));
    if (url->as_string()->empty() || url->as_string()->starts_with(kErrorPageScheme)) {
      std::lock_guard lock(mutex_);
      if (!last_address_.empty()) return last_address_;
    }
    return *url->as_string();
  }
  Result<json::Value, std::string> evaluate(const std::string& script) override {
    auto done = call("Runtime.evaluate",
                     json::Object{{"expression", json::Value(script)},
                                  {"returnByValue", json::Value(true)},
                                  {"awaitPromise", json::Value(true)}},
                     true);
    if (!done) return fail(std::move(done.error()));
    if (const auto* exception = done->find("exceptionDetails")) {
      const auto* text = exception->find("text");
      return fail(text && text->as_string() ? *text->as_string() : std::string("the script threw"));
    }
    const auto* result = done->find("result");
    const auto* value = result ? result->find("value") : nullptr;
    return value ? *value : json::Value();
  }
  // A page that is swapping in a document of its own (a navigation it made
  // itself) has no active page to capture until that document has loaded:
  // the capture is tried once more then.
  Result<std::string, std::string> snapshot_png() override {
    auto done = call("Page.captureScreenshot", json::Object{{"format", json::Value("png")}}, true);
    if (!done && done.error() == kNoActivePage) {
      {
        std::unique_lock lock(mutex_);
        replied_.wait_for(lock, kReplyLimit, [&] { return gone_ || !main_frame_loading_; });
      }
      done = call("Page.captureScreenshot", json::Object{{"format", json::Value("png")}}, true);
    }
    if (!done) return fail(std::move(done.error()));
    const auto* data = done->find("data");
    if (data == nullptr || data->as_string() == nullptr) return fail(std::string("no image came back"));
    auto png = base64_decode(*data->as_string());
    if (!png) return fail(std::string("the image was not base64"));
    return std::move(*png);
  }
  Result<bool, std::string> is_minimized() override {
    auto window = window_bounds();
    if (!window) return fail(std::move(window.error()));
    const auto* state = window->find("windowState");
    return state && state->as_string() && *state->as_string() == "minimized";
  }
  Result<WindowBounds, std::string> bounds() override {
    auto window = window_bounds();
    if (!window) return fail(std::move(window.error()));
    auto number = [&](const char* key) {
      const auto* v = window->find(key);
      return v ? static_cast<int>(v->as_i64().value_or(0)) : 0;
    };
    return WindowBounds{number("left"), number("top"), number("width"), number("height")};
  }
  Result<void, std::string> focus() override {
    auto done = call("Page.bringToFront", json::Object{}, true);
    if (!done) return fail(std::move(done.error()));
    return {};
  }
  void close() override {
    std::function<void()> end;
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      closing_ = true;
      end = std::move(child_.end);
    }
    (void)send("Browser.close", json::Object{}, false);
    if (end) end();
    {
      std::lock_guard write_lock(write_mutex_);
      child_.commands.reset();
    }
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
    if (reader_.joinable()) reader_.detach();
    std::error_code ignored;
    std::filesystem::remove_all(profile_, ignored);
  }

 private:
  Result<json::Value, std::string> window_bounds() {
    auto window = call("Browser.getWindowForTarget", json::Object{{"targetId", json::Value(target_id_)}}, false);
    if (!window) return fail(std::move(window.error()));
    const auto* bounds = window->find("bounds");
    if (bounds == nullptr) return fail(std::string("the page has no window"));
    return *bounds;
  }

  Result<std::int64_t, std::string> send(const std::string& method, json::Object params, bool in_page) {
    std::int64_t id = 0;
    json::Object message{{"method", json::Value(method)}, {"params", json::Value(std::move(params))}};
    {
      std::lock_guard lock(mutex_);
      if (gone_) return fail(std::string("the browser has ended"));
      id = ++next_id_;
      if (in_page) message.insert_or_assign("sessionId", json::Value(session_id_));
    }
    message.insert_or_assign("id", json::Value(id));
    std::string text = json::to_string(json::Value(std::move(message)));
    text.push_back('\0');
    std::lock_guard write_lock(write_mutex_);
    if (!child_.commands.is_valid()) return fail(std::string("the browser has ended"));
    // A browser that ended before reading makes this write an EPIPE, not a
    // signal that ends the application.
    const process::PipeSignalBlock no_sigpipe;
    if (auto written = write_all(child_.commands.get(), text); !written) return fail(written.error().display());
    return id;
  }

  Result<json::Value, std::string> call(const std::string& method, json::Object params, bool in_page) {
    auto id = send(method, std::move(params), in_page);
    if (!id) return fail(std::move(id.error()));
    std::unique_lock lock(mutex_);
    const bool answered = replied_.wait_for(lock, kReplyLimit, [&] { return gone_ || replies_.contains(*id); });
    if (!answered) return fail(fmt::format("the browser did not answer {}", method));
    auto found = replies_.find(*id);
    if (found == replies_.end()) return fail(std::string("the browser has ended"));
    auto reply = std::move(found->second);
    replies_.erase(found);
    if (const auto* error = reply.find("error")) {
      const auto* text = error->find("message");
      return fail(text && text->as_string() ? *text->as_string() : std::string("the browser refused ") + method);
    }
    const auto* result = reply.find("result");
    return result ? *result : json::Value(json::Object{});
  }

  void read_loop() {
    std::string pending;
    char buffer[65536];
    while (true) {
      const ssize_t got = ::read(child_.replies.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (auto end = pending.find('\0'); end != std::string::npos; end = pending.find('\0')) {
        auto parsed = json::parse(std::string_view(pending).substr(0, end));
        pending.erase(0, end + 1);
        if (parsed) handle(std::move(*parsed));
      }
    }
    bool report = false;
    {
      std::lock_guard lock(mutex_);
      gone_ = true;
      report = !closing_;
    }
    replied_.notify_all();
    if (report && events_.gone) events_.gone();
  }

  void handle(json::Value message) {
    if (const auto* id = message.find("id"); id != nullptr && id->as_i64()) {
      {
        std::lock_guard lock(mutex_);
        replies_.emplace(*id->as_i64(), std::move(message));
      }
      replied_.notify_all();
      return;
    }
    const auto* method = message.find("method");
    if (method == nullptr || method->as_string() == nullptr) return;
    const auto* params = message.find("params");
    if (*method->as_string() == "Page.frameRequestedNavigation" && params != nullptr) {
      const auto* url = params->find("url");
      // Ask on a thread of its own: the hook may call back into this page.
      if (url && url->as_string() && events_.navigation_requested) {
        std::thread([hook = events_.navigation_requested, address = *url->as_string()] { (void)hook(address); })
            .detach();
      }
    } else if (*method->as_string() == "Page.frameNavigated" && params != nullptr) {
      // The page's own document committed (a frame inside it has a parent).
      const auto* frame = params->find("frame");
      const auto* loader = frame ? frame->find("loaderId") : nullptr;
      if (frame && frame->find("parentId") == nullptr && loader && loader->as_string()) {
        {
          std::lock_guard lock(mutex_);
          // Commits nobody waits for (the page's own navigations) are not kept.
          if (committed_loaders_.size() >= kKeptCommits) committed_loaders_.clear();
          committed_loaders_.insert(*loader->as_string());
          main_loader_ = *loader->as_string();
        }
        replied_.notify_all();
      }
    } else if ((*method->as_string() == "Page.frameStartedLoading" ||
                *method->as_string() == "Page.frameStoppedLoading") &&
               params != nullptr) {
      const auto* frame = params->find("frameId");
      const bool started = *method->as_string() == "Page.frameStartedLoading";
      {
        std::lock_guard lock(mutex_);
        if (frame == nullptr || frame->as_string() == nullptr || *frame->as_string() != main_frame_id_) return;
        main_frame_loading_ = started;
        // The main frame stops loading the document it committed last.
        if (!started && !main_loader_.empty()) {
          if (loaded_loaders_.size() >= kKeptCommits) loaded_loaders_.clear();
          loaded_loaders_.insert(main_loader_);
        }
      }
      replied_.notify_all();
    } else if (*method->as_string() == "Target.targetDestroyed" && params != nullptr) {
      const auto* id = params->find("targetId");
      if (id && id->as_string() && *id->as_string() == target_id_) {
        std::lock_guard write_lock(write_mutex_);
        child_.commands.reset();
      }
    }
  }

  BrowserChild child_;
  const std::filesystem::path profile_;
  const PageEvents events_;
  std::mutex write_mutex_;
  std::mutex mutex_;  // a leaf lock, never held across a write or a wait for the browser
  std::condition_variable replied_;
  std::map<std::int64_t, json::Value> replies_;
  std::set<std::string> committed_loaders_;
  std::set<std::string> loaded_loaders_;  // main-frame documents that finished loading
  std::string main_frame_id_;
  std::string main_loader_;  // the loader of the main frame's latest document
  bool main_frame_loading_ = false;
  std::int64_t next_id_ = 0;
  std::string session_id_;
  std::string target_id_;
  std::string last_address_;  // the address of the latest navigate()
  bool gone_ = false;
  bool closing_ = false;
  std::thread reader_;
};

class ChromiumEngine final : public PageEngine {
 public:
  ChromiumEngine(std::string browser, BrowserSpawn spawn) : browser_(std::move(browser)), spawn_(std::move(spawn)) {}

  Result<std::unique_ptr<PageView>, std::string> open(const PageOpenOptions& options, PageEvents events) override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillarbor-preview-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(std::string("cannot create the browser profile folder"));
    const std::filesystem::path profile(pattern);
    const bool headless = std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr;
    auto child = spawn_(chromium_command_line(browser_, profile.string(), options, headless, ::geteuid() == 0));
    if (!child) {
      std::error_code ignored;
      std::filesystem::remove_all(profile, ignored);
      return fail(std::move(child.error()));
    }
    auto page = std::make_unique<ChromiumPage>(std::move(*child), profile, std::move(events));
    if (auto attached = page->attach(options); !attached) {
      page->close();
      return fail(std::move(attached.error()));
    }
    return std::unique_ptr<PageView>(std::move(page));
  }

 private:
  const std::string browser_;
  const BrowserSpawn spawn_;
};

}  // namespace chromium_page_engine_detail

std::optional<std::string> find_chromium(const std::string& search_path) {
  std::size_t start = 0;
  while (start <= search_path.size()) {
    auto end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    const std::filesystem::path folder(search_path.substr(start, end - start));
    start = end + 1;
    if (folder.empty() || !folder.is_absolute()) continue;
    for (const char* name : {"chromium", "chromium-browser"}) {
      const auto candidate = folder / name;
      if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) {
        return candidate.string();
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> chromium_command_line(const std::string& browser, const std::string& profile_dir,
                                               const PageOpenOptions& options, bool headless, bool no_sandbox) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec 3<&0 4>&1 </dev/null >/dev/null; exec \"$@\"", "sh",
                                   browser,
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile_dir,
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-default-apps",
                                   "--disable-extensions",
                                   "--disable-breakpad",
                                   "--metrics-recording-only",
                                   "--password-store=basic",
                                   "--disable-features=Translate,MediaRouter,OptimizationHints",
                                   fmt::format("--window-size={},{}", options.width, options.height)};
  if (headless) argv.emplace_back("--headless=new");
  if (no_sandbox) argv.emplace_back("--no-sandbox");
  argv.emplace_back("about:blank");
  return argv;
}

std::shared_ptr<PageEngine> make_chromium_page_engine(std::string browser, BrowserSpawn spawn) {
  return std::make_shared<chromium_page_engine_detail::ChromiumEngine>(std::move(browser), std::move(spawn));
}

}  // namespace qz::shell
