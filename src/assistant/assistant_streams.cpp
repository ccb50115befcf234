/*
 * Maps each assistant id to the cancel sender of its newest chat, under one lock. Tokens from a
 * single rising counter tell registrations of the same id apart.
 */
#include "assistant/assistant_streams.hpp"

#include <utility>

namespace qz::assistant {

AssistantStreams::Registration AssistantStreams::register_chat(const std::string& assistant_id) {
  auto sender = std::make_shared<sync::Watch<bool>>(false);
  Registration registration{.token = 0, .cancel = sender->subscribe()};
  // Declared outside the locked block so that the old sender, and with it the older chat's cell,
  // is released after the lock.
  std::shared_ptr<sync::Watch<bool>> replaced;
  {
    auto table = table_.lock();
    registration.token = ++table->last_token;
    Entry& entry = table->entries[assistant_id];
    replaced = std::exchange(entry.sender, std::move(sender));
    entry.token = registration.token;
  }
  return registration;
}

void AssistantStreams::cancel(const std::string& assistant_id) {
  std::shared_ptr<sync::Watch<bool>> sender;
  {
    auto table = table_.lock();
    const auto found = table->entries.find(assistant_id);
    if (found == table->entries.end()) return;
    // The shared copy keeps the cell alive if the chat unregisters between the unlock and the
    // send.
    sender = found->second.sender;
  }
  sender->send(true);
}

void AssistantStreams::unregister(const std::string& assistant_id, std::uint64_t token) {
  std::shared_ptr<sync::Watch<bool>> removed;
  {
    auto table = table_.lock();
    const auto found = table->entries.find(assistant_id);
    if (found == table->entries.end() || found->second.token != token) return;
    removed = std::move(found->second.sender);
    table->entries.erase(found);
  }
}

bool AssistantStreams::is_registered(const std::string& assistant_id) {
  return table_.lock()->entries.contains(assistant_id);
}

}  // namespace qz::assistant
