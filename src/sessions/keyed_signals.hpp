#pragma once
// Keyed completion signals: one boolean signal per key text, shared by every
// holder of the key and watched by any number of waiters. The last holder's
// release sets it to true, wakes the waiters and closes it. The session close
// and the clean-up of a preserved workspace release their keys this way.
//
// The table sits behind an asynchronous lock (AsyncGuarded) that the caller
// holds for each call; waiters are woken after the update and never block
// the releaser.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/sync/watch.hpp"

namespace qz::sessions {

struct KeyedSignal {
  std::shared_ptr<sync::Watch<bool>> signal;  // starts false
  std::size_t holders = 0;
};
using KeyedSignalTable = std::map<std::string, KeyedSignal, std::less<>>;

// Takes a hold on the key's signal (made on first use) and gives a receiver.
[[nodiscard]] sync::Watch<bool>::Receiver hold_keyed_signal(KeyedSignalTable& table, std::string_view key);

// An unknown key: nothing. Above one holder: one hold fewer. The last
// holder: the signal becomes true, its waiters wake, and the key is removed
// (its receivers then also see the signal closed).
void release_keyed_signal(KeyedSignalTable& table, std::string_view key);

}  // namespace qz::sessions
