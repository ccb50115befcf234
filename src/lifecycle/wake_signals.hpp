#pragma once
// WakeSignals: what the liveness check and the sleep observer share with the
// interface's wake commands, registered by the lifecycle subsystem among the
// managed state objects and alive until the process ends. Each signal is an
// atomic behind a shared_ptr, made with the object (false or zero): a
// background task clones the one it watches and keeps it alive as long as it
// runs. Takes no lock.

#include <atomic>
#include <cstdint>
#include <memory>

namespace qz::lifecycle {

struct WakeSignals {
  // Set by the liveness observer's escalation, consumed by consume_wake_recovery_flag.
  std::shared_ptr<std::atomic<bool>> wake_recovery_reload = std::make_shared<std::atomic<bool>>(false);
  // Incremented by wake_pong, watched by the liveness observer.
  std::shared_ptr<std::atomic<std::uint64_t>> pong_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> system_asleep = std::make_shared<std::atomic<bool>>(false);
  // Unix seconds of the last wake from sleep; 0 while none was seen.
  std::shared_ptr<std::atomic<std::int64_t>> last_wake_at = std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace qz::lifecycle
