#include "core/panic/stack_frames.hpp"

// Built with BOOST_STACKTRACE_USE_BACKTRACE and
// BOOST_STACKTRACE_BACKTRACE_FORCE_STATIC (see src/core/CMakeLists.txt):
// frames are named by the compiler's libbacktrace, from one state that the
// mutex below guards.
#include <boost/stacktrace/frame.hpp>
#include <boost/stacktrace/safe_dump_to.hpp>
#include <fmt/format.h>

#include <mutex>

namespace qz {

CapturedFrames capture_stack_frames() noexcept {
  CapturedFrames frames;
  // The dump ends with a null address, which the count includes; skipping one
  // frame leaves this function out.
  const std::size_t dumped = boost::stacktrace::safe_dump_to(1, frames.addresses.data(), sizeof(frames.addresses));
  std::size_t count = 0;
  while (count < dumped && frames.addresses[count] != nullptr) ++count;
  frames.count = count;
  return frames;
}

std::string describe_stack_frames(const CapturedFrames& frames) {
  // libbacktrace's state is made without thread support: one caller at a time.
  static std::mutex* const mutex = new std::mutex();  // leaked: a panic may come during exit
  std::lock_guard lock(*mutex);
  std::string text = "stack backtrace:";
  for (std::size_t i = 0; i < frames.count; ++i) {
    // Every captured address is a return address (the capture leaves itself
    // out), and is named by the call before it: after a call that does not
    // return (QZ_PANIC's, as the last instruction of its function) the
    // return address lies past the function, where the debug information has
    // neither its name nor its lines, and elsewhere it may already be the
    // next line's. A debugger looks one byte back for the same reason.
    const boost::stacktrace::frame frame(static_cast<const char*>(frames.addresses[i]) - 1);
    text += fmt::format("\n  {:>3}: {}", i, boost::stacktrace::to_string(frame));
  }
  return text;
}

}  // namespace qz
