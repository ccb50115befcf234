#pragma once
// Window: one native window as the core sees it (main, splash, preview
// windows). On Linux there is no native window yet: the object keeps the state
// that window logic drives and reads, and the shell bridge lists it.
// Thread-safe: every accessor takes the window's own lock.

#include <mutex>
#include <string>

namespace qz::shell {

struct WindowBounds {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

class Window {
 public:
  explicit Window(std::string label) : label_(std::move(label)) {}

  [[nodiscard]] const std::string& label() const { return label_; }

  [[nodiscard]] std::string title() const { return read(&State::title); }
  void set_title(std::string title) { write(&State::title, std::move(title)); }

  [[nodiscard]] bool is_visible() const { return read(&State::visible); }
  void set_visible(bool visible) {
    std::lock_guard lock(mutex_);
    state_.visible = visible;
    state_.shown = state_.shown || visible;
  }
  // Whether the window was ever shown: only then are its bounds the user's.
  [[nodiscard]] bool was_shown() const { return read(&State::shown); }
  [[nodiscard]] bool is_maximized() const { return read(&State::maximized); }
  void set_maximized(bool maximized) { write(&State::maximized, maximized); }
  [[nodiscard]] bool is_focused() const { return read(&State::focused); }
  void set_focused(bool focused) { write(&State::focused, focused); }
  [[nodiscard]] bool has_native_chrome() const { return read(&State::native_chrome); }
  void set_native_chrome(bool native_chrome) { write(&State::native_chrome, native_chrome); }
  [[nodiscard]] WindowBounds bounds() const { return read(&State::bounds); }
  void set_bounds(WindowBounds bounds) { write(&State::bounds, bounds); }
  // Whether the window asks the user for attention (a flashing task-bar
  // entry, where the desktop offers one).
  [[nodiscard]] bool wants_attention() const { return read(&State::attention); }
  void set_attention(bool attention) { write(&State::attention, attention); }

  // An interface is attached while at least one event stream of this window
  // is open; observers that talk to the interface (liveness pings) stay quiet
  // without one.
  [[nodiscard]] bool has_interface_attached() const { return read(&State::attached_interfaces) > 0; }
  void note_interface_attached() {
    std::lock_guard lock(mutex_);
    ++state_.attached_interfaces;
  }
  void note_interface_detached() {
    std::lock_guard lock(mutex_);
    if (state_.attached_interfaces > 0) --state_.attached_interfaces;
  }

 private:
  struct State {
    std::string title;
    bool visible = false;
    bool shown = false;
    bool maximized = false;
    bool focused = false;
    bool native_chrome = true;
    bool attention = false;
    WindowBounds bounds{};
    int attached_interfaces = 0;
  };

  template <class M>
  M read(M State::*member) const {
    std::lock_guard lock(mutex_);
    return state_.*member;
  }
  template <class M>
  void write(M State::*member, M value) {
    std::lock_guard lock(mutex_);
    state_.*member = std::move(value);
  }

  const std::string label_;
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace qz::shell
