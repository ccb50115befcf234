#pragma once
// ApplicationHandle: the cheap, copyable handle through which commands and
// background tasks reach the application: its shared state registry, its
// windows and the event emitter. Every method is callable from any thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json/builtin_codecs.hpp"
#include "core/json/codec.hpp"
#include "platform/shell/state_registry.hpp"
#include "platform/shell/window.hpp"

namespace qz::shell {

// Where emitted events go (the bridge's event streams; a recorder in tests).
// `target_label` empty means every window.
// One event as a sink takes it in a batch.
struct SinkEvent {
  std::string target_label;
  std::string event;
  std::string payload_json;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver(std::string_view target_label, std::string_view event, const std::string& payload_json) = 0;
  // Several events in emission order (EventBatch); by default one by one.
  virtual void deliver_batch(std::vector<SinkEvent> events) {
    for (const auto& e : events) deliver(e.target_label, e.event, e.payload_json);
  }
};

// An in-core listener of one named event: it receives the payload text of
// each emission of that event. It runs on the emitting thread right after the
// event went to the sink, so it must return quickly (take its own locks
// briefly, never wait); what it does cannot hold up or change the delivery,
// and an exception it throws is logged and dropped.
using EventListener = std::function<void(const std::string& payload_json)>;

class ApplicationHandle;

// While one lives, the events its thread emits through this application are
// held back from the sink and handed to it together, in order, when it ends:
// a burst of agent output then crosses to the main loop once. Listeners
// still hear each event as it is emitted. A batch inside another of the same
// application adds to the outer one. A coroutine closes it before its next
// co_await: the runtime may resume it on another thread, and a batch that
// ends on another thread than the one that opened it, or while a batch
// opened inside it is still open, is a panic (which ends the process, as a
// destructor cannot unwind).
class EventBatch {
 public:
  explicit EventBatch(const ApplicationHandle& app);
  ~EventBatch();
  EventBatch(const EventBatch&) = delete;
  EventBatch& operator=(const EventBatch&) = delete;

 private:
  friend class ApplicationHandle;
  struct Held;
  std::unique_ptr<Held> held_;  // null for a batch inside another
  EventBatch* outer_ = nullptr;
  std::thread::id opened_on_ = std::this_thread::get_id();
};

// The subscription of one listener; dropping it (or reset()) unsubscribes.
// A call of the listener already under way on another thread may still
// finish after that, but no new call starts.
class EventSubscription {
 public:
  EventSubscription() = default;
  EventSubscription(EventSubscription&& other) noexcept;
  EventSubscription& operator=(EventSubscription&& other) noexcept;
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;
  ~EventSubscription() { reset(); }

  void reset();
  [[nodiscard]] bool active() const { return unsubscribe_ != nullptr; }

 private:
  friend class ApplicationHandle;
  explicit EventSubscription(std::function<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
  std::function<void()> unsubscribe_;
};

class ApplicationHandle {
 public:
  // A handle with an empty registry, no windows and events dropped; start-up
  // and tests attach a sink and create windows.
  ApplicationHandle();

  [[nodiscard]] ManagedStateRegistry& state() const;

  // Creates (or returns the existing) window with this label.
  std::shared_ptr<Window> create_window(std::string label) const;
  [[nodiscard]] std::shared_ptr<Window> get_window(std::string_view label) const;
  // Forgets exactly this window object (a newer one of the same label stays).
  void remove_window(const std::shared_ptr<Window>& window) const;
  [[nodiscard]] std::vector<std::shared_ptr<Window>> windows() const;

  void set_event_sink(std::shared_ptr<EventSink> sink) const;
  // Whether emitted events reach anyone (no sink: they are dropped).
  [[nodiscard]] bool has_event_sink() const;
  // Emits an event with an already serialised JSON payload to every window.
  // The sink gets at most kMaxEventPayloadBytes (event_payload_limit.hpp):
  // a larger payload goes with its longest texts cut; the listeners get it
  // whole.
  void emit_json(std::string_view event, const std::string& payload_json) const;
  // The same to the window with this label only.
  void emit_json_to(std::string_view label, std::string_view event, const std::string& payload_json) const;

  // Listens inside the core to every emission of exactly `event` (to every
  // window or to one), with or without a sink, until the subscription goes.
  [[nodiscard]] EventSubscription listen(std::string event, EventListener listener) const;

  // Serialises `payload` with its JSON codec and emits it to every window /
  // to the window `label`. A payload whose serialisation fails is logged and
  // not emitted. Callable from any thread; delivery is posted to the main loop.
  template <class T>
  void emit(std::string_view event, const T& payload) const {
    if (auto text = serialise_payload(event, payload)) emit_json(event, *text);
  }
  template <class T>
  void emit_to(std::string_view label, std::string_view event, const T& payload) const {
    if (auto text = serialise_payload(event, payload)) emit_json_to(label, event, *text);
  }

 private:
  template <class T>
  static std::optional<std::string> serialise_payload(std::string_view event, const T& payload) {
    try {
      return json::encode_text(payload);
    } catch (const std::exception& error) {
      report_unserialisable_payload(event, error.what());
      return std::nullopt;
    }
  }
  static void report_unserialisable_payload(std::string_view event, const char* reason);

  friend class WeakApplicationHandle;
  friend class EventBatch;
  struct Shared;
  explicit ApplicationHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// A reference to the application that does not keep it alive, for holders
// that the application's own managed state owns: an ApplicationHandle there
// would hold the registry that holds its holder, and neither would ever be
// freed. Empty when default-made.
class WeakApplicationHandle {
 public:
  WeakApplicationHandle() = default;
  explicit WeakApplicationHandle(const ApplicationHandle& app) : shared_(app.shared_) {}

  // The application while it lives; nullopt when empty or once it is gone.
  [[nodiscard]] std::optional<ApplicationHandle> lock() const {
    auto shared = shared_.lock();
    if (!shared) return std::nullopt;
    return ApplicationHandle(std::move(shared));
  }

 private:
  std::weak_ptr<ApplicationHandle::Shared> shared_;
};

// The webview a call came from: its label and the application it belongs to.
// `window()` is null when the webview is not a window of its own.
struct CallingWebview {
  std::string label;
  ApplicationHandle app;

  [[nodiscard]] std::shared_ptr<Window> window() const { return app.get_window(label); }
};

}  // namespace qz::shell
