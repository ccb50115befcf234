#pragma once
// The runtime capture task: started, and never waited for, by the turn
// bookkeeping for a tool call it selects after it registered a pending
// entry in the runtime capture registry. It takes a live-state snapshot of
// the workspace within 75 milliseconds of its first run and completes the
// entry with it, or removes the entry: a late capture is thrown away, never
// waited for. Runs on the async runtime; the capture runs as a task of its
// own so that its lateness never holds this one.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>

#include "core/json/value.hpp"
#include "project_context/runtime_captures.hpp"

namespace qz::session_flows {

inline constexpr std::chrono::milliseconds kRuntimeCaptureLimit{75};

// The snapshot: the capture record, or none when the project-context
// generation moved on while it ran (the record would describe a state
// already replaced).
using LiveStateCapture = std::function<boost::asio::awaitable<std::optional<json::Value>>()>;

// What the bookkeeping asks for a finished capture: keep its record for the
// report tool, or only settle the entry.
enum class RuntimeCaptureCompletion { kComplete, kRemove };

struct RuntimeCaptureJob {
  project_context::RuntimeCaptureKey key;
  LiveStateCapture capture;
  RuntimeCaptureCompletion completion = RuntimeCaptureCompletion::kComplete;
};

boost::asio::awaitable<void> run_runtime_capture_task(project_context::RuntimeCaptureRegistry& registry,
                                                      RuntimeCaptureJob job,
                                                      std::chrono::steady_clock::duration limit = kRuntimeCaptureLimit);

}  // namespace qz::session_flows
