#pragma once
// A page engine for the default test tier: one simulated page per open that
// understands the bridge's own scripts (a document gets the bridge from the
// initialization script, the presence check and re-injection restore a lost
// one, the drain hands over the buffered entries) and lets a test act as the
// page or the user: log to the console, lose the bridge, navigate, close.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "platform/shell/page_engine.hpp"
#include "preview/console_bridge_script.hpp"

namespace qz::preview::testing {

class FakePage final : public shell::PageView {
 public:
  FakePage(shell::PageOpenOptions options, shell::PageEvents events)
      : options_(std::move(options)), events_(std::move(events)) {
    new_document(options_.url);
  }

  // A refused address fails as a browser's does, and the window shows it
  // with an error page that has no bridge.
  Result<void, std::string> navigate(const std::string& url) override {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(std::string("page closed"));
    new_document(url);
    if (refused_.contains(url)) {
      bridge_ = false;
      return fail(std::string("net::ERR_CONNECTION_REFUSED"));
    }
    ++loads_;
    return {};
  }
  Result<std::string, std::string> url() override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  Result<json::Value, std::string> evaluate(const std::string& script) override {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(std::string("page closed"));
    if (script == bridge_presence_script()) {
      if (!bridge_) reinject_ = true;
      return json::Value(reinject_);
    }
    if (script == bridge_reinjection_script()) {
      if (!reinject_) return json::Value(false);
      reinject_ = false;
      bridge_ = true;
      ++reinjections_;
      return json::Value(true);
    }
    if (script == console_drain_script()) {
      json::Array drained = std::move(buffer_);
      buffer_.clear();
      return json::Value(std::move(drained));
    }
    return json::Value();
  }
  Result<std::string, std::string> snapshot_png() override { return std::string("\x89PNG\r\n\x1a\nfake", 12); }
  Result<bool, std::string> is_minimized() override {
    std::lock_guard lock(mutex_);
    return minimized_;
  }
  Result<shell::WindowBounds, std::string> bounds() override {
    std::lock_guard lock(mutex_);
    return shell::WindowBounds{0, 0, width_, options_.height};
  }
  Result<void, std::string> focus() override { return {}; }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

  // As the page: a console call the bridge records (nothing without the bridge).
  void log(const std::string& level, const std::string& msg) {
    std::lock_guard lock(mutex_);
    if (!bridge_) return;
    buffer_.emplace_back(json::Object{{"level", json::Value(level)},
                                      {"ts", json::Value("2026-12-19T10:00:00.000Z")},
                                      {"msg", json::Value(msg)},
                                      {"url", json::Value(url_)}});
  }
  // The page's globals are gone (a script wiped them).
  void lose_bridge() {
    std::lock_guard lock(mutex_);
    bridge_ = false;
    buffer_.clear();
  }
  // The page asks to navigate (a toolbar button's fallback): whether it may.
  bool page_navigates(const std::string& url) { return events_.navigation_requested(url); }
  // The user closes the browser window.
  void user_closes() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    events_.gone();
  }
  // As the network: connections to `url` are refused, or served again.
  void refuse(const std::string& url, bool refused) {
    std::lock_guard lock(mutex_);
    if (refused) {
      refused_.insert(url);
    } else {
      refused_.erase(url);
    }
  }
  // Documents that loaded through navigate().
  [[nodiscard]] int loads() {
    std::lock_guard lock(mutex_);
    return loads_;
  }
  void set_minimized(bool minimized) {
    std::lock_guard lock(mutex_);
    minimized_ = minimized;
  }
  void set_width(int width) {
    std::lock_guard lock(mutex_);
    width_ = width;
  }

  [[nodiscard]] const shell::PageOpenOptions& options() const { return options_; }
  [[nodiscard]] bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  [[nodiscard]] int reinjections() {
    std::lock_guard lock(mutex_);
    return reinjections_;
  }

 private:
  void new_document(const std::string& url) {
    url_ = url;
    bridge_ = !options_.init_script.empty();
    buffer_.clear();
  }

  const shell::PageOpenOptions options_;
  shell::PageEvents events_;
  std::mutex mutex_;
  std::string url_;
  bool bridge_ = false;
  bool reinject_ = false;
  bool closed_ = false;
  bool minimized_ = false;
  int width_ = options_.width;
  int reinjections_ = 0;
  int loads_ = 0;
  std::set<std::string> refused_;
  json::Array buffer_;
};

// What the preview holds: the page stays with the engine for the test to inspect.
class FakePageHandle final : public shell::PageView {
 public:
  explicit FakePageHandle(std::shared_ptr<FakePage> page) : page_(std::move(page)) {}
  Result<void, std::string> navigate(const std::string& url) override { return page_->navigate(url); }
  Result<std::string, std::string> url() override { return page_->url(); }
  Result<json::Value, std::string> evaluate(const std::string& script) override { return page_->evaluate(script); }
  Result<std::string, std::string> snapshot_png() override { return page_->snapshot_png(); }
  Result<bool, std::string> is_minimized() override { return page_->is_minimized(); }
  Result<shell::WindowBounds, std::string> bounds() override { return page_->bounds(); }
  Result<void, std::string> focus() override { return page_->focus(); }
  void close() override { page_->close(); }

 private:
  std::shared_ptr<FakePage> page_;
};

class FakePageEngine final : public shell::PageEngine {
 public:
  Result<std::unique_ptr<shell::PageView>, std::string> open(const shell::PageOpenOptions& options,
                                                             shell::PageEvents events) override {
    std::lock_guard lock(mutex_);
    if (refuse_) return fail(std::string("no display"));
    auto page = std::make_shared<FakePage>(options, std::move(events));
    pages_.push_back(page);
    return std::unique_ptr<shell::PageView>(std::make_unique<FakePageHandle>(std::move(page)));
  }
  // The newest page.
  std::shared_ptr<FakePage> last() {
    std::lock_guard lock(mutex_);
    return pages_.empty() ? nullptr : pages_.back();
  }
  std::size_t opened() {
    std::lock_guard lock(mutex_);
    return pages_.size();
  }
  void refuse(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakePage>> pages_;
  bool refuse_ = false;
};

}  // namespace qz::preview::testing
