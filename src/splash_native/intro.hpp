#pragma once
// The four-second intro of the splash: its timeline and the twelve animated
// values of each frame. Pure functions of the elapsed time.

#include <cstdint>

namespace qz::splash_native {

// Where the intro stands: still animating (progress p, seconds s), fading
// into the static splash (with the static splash's share `mix`, 0..1), or done.
struct IntroPhase {
  enum class Kind : std::uint8_t { kIntro, kFade, kDone };
  Kind kind = Kind::kDone;
  float p = 0;
  float s = 0;
  float mix = 0;
};

// The intro lasts 4 s; the static splash fades in over its last 600 ms.
// Elapsed time in milliseconds since the window was shown; a non-finite time is Done.
[[nodiscard]] IntroPhase splash_timeline(float elapsed_ms);

struct IntroFrameParams {
  float glow_alpha = 0;
  float glow_radius_factor = 0;
  float logo_alpha = 0;
  float logo_scale = 0;
  float logo_offset_y = 0;  // logical px
  float sweep_position = 0;
  float sweep_strength = 0;
  float title_hidden_percent = 0;
  float title_offset_x = 0;  // logical px
  float title_alpha = 0;
  float tagline_alpha = 0;
  float tagline_offset_y = 0;  // logical px
};

// The values of the frame at progress `p` (0..1 over 4.5 s) and `s` seconds;
// `idle_amplitude` scales the idle motion (glow breathing, logo pulse and bob)
// that fades in from 2.52 s.
[[nodiscard]] IntroFrameParams intro_keyframes(float p, float s, float idle_amplitude);

// Easings over u in 0..1.
[[nodiscard]] float ease_out_quad(float u);
[[nodiscard]] float ease_out_cubic(float u);
[[nodiscard]] float ease_in_out_cubic(float u);
[[nodiscard]] float ease_in_out_sine(float u);
[[nodiscard]] float ease_out_back(float u);

}  // namespace qz::splash_native
