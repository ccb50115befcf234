/*
 * Counts the holders of a key and signals its watchers when the last one leaves.
 */
#include "sessions/keyed_signals.hpp"

#include <utility>

namespace qz::sessions {

sync::Watch<bool>::Receiver hold_keyed_signal(KeyedSignalTable& table, std::string_view key) {
  auto found = table.find(key);
  if (found == table.end()) {
    // Starts at zero because the increment below counts the first holder too.
    found = table.emplace(std::string(key), KeyedSignal{std::make_shared<sync::Watch<bool>>(false), 0}).first;
  }
  ++found->second.holders;
  return found->second.signal->subscribe();
}

void release_keyed_signal(KeyedSignalTable& table, std::string_view key) {
  auto found = table.find(key);
  if (found == table.end()) return;
  if (found->second.holders > 1) {
    --found->second.holders;
    return;
  }
  // Taken out before the erase destroys the entry. With the key gone, a later hold starts a fresh
  // signal at false.
  std::shared_ptr<sync::Watch<bool>> signal = std::move(found->second.signal);
  table.erase(found);
  signal->send(true);
  // Dropping the last sender closes the signal for every receiver.
  signal.reset();
}

}  // namespace qz::sessions
