#include "platform/shell/application_handle.hpp"

#include <algorithm>
#include <mutex>

#include "core/log/log.hpp"

namespace qz::shell {

struct ApplicationHandle::Shared {
  ManagedStateRegistry registry;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Window>> windows;
  std::shared_ptr<EventSink> sink;
};

ApplicationHandle::ApplicationHandle() : shared_(std::make_shared<Shared>()) {}

ManagedStateRegistry& ApplicationHandle::state() const { return shared_->registry; }

std::shared_ptr<Window> ApplicationHandle::create_window(std::string label) const {
  std::lock_guard lock(shared_->mutex);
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

void ApplicationHandle::emit_json(std::string_view event, const std::string& payload_json) const {
  emit_json_to({}, event, payload_json);
}

void ApplicationHandle::emit_json_to(std::string_view label, std::string_view event,
                                     const std::string& payload_json) const {
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard lock(shared_->mutex);
    sink = shared_->sink;
  }
  if (sink) sink->deliver(label, event, payload_json);
}

void ApplicationHandle::report_unserialisable_payload(std::string_view event, const char* reason) {
  QZ_LOG_ERROR("quillarbor_lib::shell", "[shell] event {} not emitted: its payload cannot be serialised: {}", event,
               reason);
}

}  // namespace qz::shell
