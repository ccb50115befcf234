/*
 * Holds one application's state behind copyable handles: copies of a handle share one `Shared`,
 * whose mutex guards the windows, the sink and the listeners. An emission copies the sink and the
 * matching listeners under that lock, releases it, gives the payload to the sink or to a batch
 * open on this thread, and then calls the listeners. Batches are found through a thread-local
 * chain, so they must end on their own thread, innermost first. A subscription carries a callback
 * that removes its listener by id.
 */
#include "platform/shell/application_handle.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/log/log.hpp"
#include "core/panic/panic.hpp"
#include "platform/shell/event_payload_limit.hpp"

namespace qz::shell {

namespace application_handle_detail {

struct ListenerEntry {
  std::uint64_t id = 0;
  std::string event;
  // Shared so that an emission can keep the listener alive and call it after the lock is released,
  // even if it is unsubscribed in between.
  std::shared_ptr<const EventListener> listener;
};

}  // namespace application_handle_detail

struct ApplicationHandle::Shared {
  ManagedStateRegistry registry;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Window>> windows;
  std::shared_ptr<EventSink> sink;
  std::vector<application_handle_detail::ListenerEntry> listeners;  // guarded by mutex
  std::uint64_t next_listener_id = 1;                                // guarded by mutex
};

EventSubscription::EventSubscription(EventSubscription&& other) noexcept
    : unsubscribe_(std::exchange(other.unsubscribe_, nullptr)) {}

EventSubscription& EventSubscription::operator=(EventSubscription&& other) noexcept {
  if (this != &other) {
    // The listener held so far is unsubscribed before the new one is taken over; without the self
    // check above, assigning a subscription to itself would end it.
    reset();
    unsubscribe_ = std::exchange(other.unsubscribe_, nullptr);
  }
  return *this;
}

void EventSubscription::reset() {
  // The member is emptied before the call, so a second reset finds nothing and the callback runs
  // at most once.
  if (auto unsubscribe = std::exchange(unsubscribe_, nullptr)) unsubscribe();
}

ApplicationHandle::ApplicationHandle() : shared_(std::make_shared<Shared>()) {}

// Handed out without taking the mutex, which guards the other fields of `Shared` but not the
// registry.
ManagedStateRegistry& ApplicationHandle::state() const { return shared_->registry; }

std::shared_ptr<Window> ApplicationHandle::create_window(std::string label) const {
  std::lock_guard lock(shared_->mutex);
  // Search and insertion happen under one lock, so two threads asking for the same label get the
  // same window.
  for (const auto& window : shared_->windows) {
    if (window->label() == label) return window;
  }
  return shared_->windows.emplace_back(std::make_shared<Window>(std::move(label)));
}

std::shared_ptr<Window> ApplicationHandle::get_window(std::string_view label) const {
  std::lock_guard lock(shared_->mutex);
  auto it = std::find_if(shared_->windows.begin(), shared_->windows.end(),
                         [&](const auto& window) { return window->label() == label; });
  return it == shared_->windows.end() ? nullptr : *it;
}

void ApplicationHandle::remove_window(const std::shared_ptr<Window>& window) const {
  std::lock_guard lock(shared_->mutex);
  std::erase(shared_->windows, window);
}

std::vector<std::shared_ptr<Window>> ApplicationHandle::windows() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->windows;
}

void ApplicationHandle::set_event_sink(std::shared_ptr<EventSink> sink) const {
  std::lock_guard lock(shared_->mutex);
  shared_->sink = std::move(sink);
}

bool ApplicationHandle::has_event_sink() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sink != nullptr;
}

namespace {

// The batches open on this thread, innermost first through `outer_`.
thread_local EventBatch* open_event_batch = nullptr;

}  // namespace

struct EventBatch::Held {
  const void* shared = nullptr;  // the application's state it holds events of
  std::shared_ptr<EventSink> sink;
  std::vector<SinkEvent> events;

  void flush() {
    if (events.empty()) return;
    std::vector<SinkEvent> taken;
    // The events are moved out before the sink runs, so an event emitted from inside the delivery
    // lands in an empty list instead of the one being delivered.
    taken.swap(events);
    sink->deliver_batch(std::move(taken));
  }
};

EventBatch::EventBatch(const ApplicationHandle& app) : outer_(open_event_batch) {
  // The whole chain is searched, not just its innermost batch: with batches open for application A
  // and then B, another one for A joins the first. A joining batch keeps `held_` null and stays
  // out of the chain.
  for (const EventBatch* open = open_event_batch; open != nullptr; open = open->outer_) {
    if (open->held_ && open->held_->shared == app.shared_.get()) return;  // adds to that one
  }
  held_ = std::make_unique<Held>();
  held_->shared = app.shared_.get();
  open_event_batch = this;
}

EventBatch::~EventBatch() {
  // Checked before the chain is touched, because `open_event_batch` here would be the chain of a
  // different thread.
  if (std::this_thread::get_id() != opened_on_) {
    QZ_PANIC("an event batch ended on another thread than the one that opened it (held across a co_await?)");
  }
  if (!held_) return;
  if (open_event_batch != this) QZ_PANIC("an event batch ended while a batch opened inside it was still open");
  // Unlinked before the flush, so events the sink emits during delivery do not join a batch that
  // is ending.
  open_event_batch = outer_;
  held_->flush();
}

void ApplicationHandle::emit_json(std::string_view event, const std::string& payload_json) const {
  emit_json_to({}, event, payload_json);
}

void ApplicationHandle::emit_json_to(std::string_view label, std::string_view event,
                                     const std::string& payload_json) const {
  std::shared_ptr<EventSink> sink;
  std::vector<std::shared_ptr<const EventListener>> listeners;
  {
    // Only the copying happens under the lock. The mutex is not recursive, so a sink or listener
    // that called back into the handle while it was held would deadlock.
    std::lock_guard lock(shared_->mutex);
    sink = shared_->sink;
    for (const auto& entry : shared_->listeners) {
      if (entry.event == event) listeners.push_back(entry.listener);
    }
  }
  if (sink) {
    EventBatch::Held* held = nullptr;
    for (const EventBatch* open = open_event_batch; open != nullptr; open = open->outer_) {
      if (open->held_ && open->held_->shared == shared_.get()) {
        held = open->held_.get();
        break;
      }
    }
    // On a batch's first event the held sink is null and the current one is simply adopted. Later,
    // if A and B are held when the sink is replaced, emitting C sends A and B to the old sink and
    // holds C for the new one.
    if (held != nullptr && held->sink != sink) {
      // The sink was replaced meanwhile: what the old one was due goes to it first.
      if (held->sink) held->flush();
      held->sink = sink;
    }
    const auto hand_over = [&](const std::string& payload) {
      if (held != nullptr) {
        held->events.push_back(SinkEvent{std::string(label), std::string(event), payload});
      } else {
        sink->deliver(label, event, payload);
      }
    };
    // The limit is inclusive: a payload of exactly `kMaxEventPayloadBytes` goes out uncut.
    if (payload_json.size() <= kMaxEventPayloadBytes) {
      hand_over(payload_json);
    } else if (auto cut = cut_event_payload(payload_json, kMaxEventPayloadBytes)) {
      QZ_LOG_WARN("quillarbor_lib::shell", "[shell] event {} of {} bytes sent with its longest texts cut to fit {}",
                  event, payload_json.size(), kMaxEventPayloadBytes);
      hand_over(*cut);
    } else {
      QZ_LOG_ERROR("quillarbor_lib::shell", "[shell] event {} of {} bytes not sent: it cannot be cut to {}", event,
                   payload_json.size(), kMaxEventPayloadBytes);
    }
  }
  // The listeners see the event after the sink took it, outside the lock, so
  // a listener may emit or unsubscribe itself.
  for (const auto& listener : listeners) {
    // Caught per listener, so one that throws a standard exception does not keep the later ones
    // from hearing the event.
    try {
      (*listener)(payload_json);
    } catch (const std::exception& error) {
      QZ_LOG_ERROR("quillarbor_lib::shell", "[shell] a listener of {} failed: {}", event, error.what());
    }
  }
}

EventSubscription ApplicationHandle::listen(std::string event, EventListener listener) const {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(shared_->mutex);
    id = shared_->next_listener_id++;
    shared_->listeners.push_back({id, std::move(event), std::make_shared<const EventListener>(std::move(listener))});
  }
  // The subscription keeps the handle's state alive only weakly: an
  // application that is gone has nothing left to unsubscribe from.
  std::weak_ptr<Shared> weak = shared_;
  return EventSubscription([weak, id] {
    auto shared = weak.lock();
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    // Removal goes by id because positions shift as other listeners are erased, and several
    // listeners may share one event name.
    std::erase_if(shared->listeners, [id](const auto& entry) { return entry.id == id; });
  });
}

void ApplicationHandle::report_unserialisable_payload(std::string_view event, const char* reason) {
  QZ_LOG_ERROR("quillarbor_lib::shell", "[shell] event {} not emitted: its payload cannot be serialised: {}", event,
               reason);
}

}  // namespace qz::shell
