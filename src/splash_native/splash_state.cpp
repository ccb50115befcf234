/*
 * Forwards progress and closing to the splash handle; the atomic exchange returns false to one
 * caller, so concurrent closes reach the handle once.
 */
#include "splash_native/splash_state.hpp"

namespace qz::splash_native {

void set_splash_progress(SplashState& splash, float percent, std::string_view label) {
  if (splash.closed.load(std::memory_order_acquire) || !splash.handle) return;
  splash.handle->set_progress(percent, label);
}

void close_splash(SplashState& splash) {
  if (splash.closed.exchange(true, std::memory_order_acq_rel)) return;
  if (splash.handle) splash.handle->close();
}

}  // namespace qz::splash_native
