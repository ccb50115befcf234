/*
 * Turns elapsed milliseconds into the intro's phase, and progress into the animated values of one
 * frame. splash_timeline yields the progress p and the seconds s; intro_keyframes feeds p to the
 * eased tweens and s to the sine motions. No state is kept between calls, so frames can be skipped
 * or repeated.
 */
#include "splash_native/intro.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace qz::splash_native {

namespace intro_detail {

constexpr float kIntroEndMs = 4000.0F;
constexpr float kFadeStartMs = 3400.0F;
constexpr float kFadeLengthMs = 600.0F;
// Longer than the 4 s intro, so p ends near 0.89 rather than 1. A p threshold times 4.5 gives its
// time in seconds: 0.1 is 0.45 s.
constexpr float kTimelineSeconds = 4.5F;

using Easing = float (*)(float);

float linear(float u) { return u; }

// u of `p` within [p0, p1]; 0 for an empty segment.
float segment_u(float p, float p0, float p1) {
  if (p1 <= p0) return 0.0F;
  return std::clamp((p - p0) / (p1 - p0), 0.0F, 1.0F);
}

// `from` up to p0, `to` from p1, eased in between.
float tween(float p, float p0, float p1, float from, float to, Easing ease) {
  if (p <= p0) return from;
  if (p >= p1) return to;
  return from + (to - from) * ease(segment_u(p, p0, p1));
}

struct Keyframe {
  float p;
  float value;
};

// Piecewise over the keyframes, each segment eased; the first value before
// them, the last one after.
float keyframed(float p, std::span<const Keyframe> frames, Easing ease) {
  // frames must not be empty, since front() is read at once, and must be sorted by p for the
  // search below to find the right segment.
  if (p <= frames.front().p) return frames.front().value;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    const auto& a = frames[i];
    const auto& b = frames[i + 1];
    if (p <= b.p) return a.value + (b.value - a.value) * ease(segment_u(p, a.p, b.p));
  }
  return frames.back().value;
}

}  // namespace intro_detail

float ease_out_quad(float u) { return u * (2.0F - u); }
float ease_out_cubic(float u) {
  const float v = u - 1.0F;
  return v * v * v + 1.0F;
}
float ease_in_out_cubic(float u) {
  if (u < 0.5F) return 4.0F * u * u * u;
  const float v = u - 1.0F;
  return 1.0F + 4.0F * v * v * v;
}
float ease_in_out_sine(float u) { return (1.0F - std::cos(std::numbers::pi_v<float> * u)) / 2.0F; }
// Overshoots on the way: u = 0 gives 0, u near 0.58 gives about 1.1, and u = 1 settles at 1.
float ease_out_back(float u) {
  const float v = u - 1.0F;
  return 1.0F + 2.70158F * v * v * v + 1.70158F * v * v;
}

IntroPhase splash_timeline(float elapsed_ms) {
  using namespace intro_detail;
  // A default IntroPhase is kDone. A finite negative time passes this test and is held at p = 0 by
  // the max below.
  if (!std::isfinite(elapsed_ms) || elapsed_ms >= kIntroEndMs) return {};
  const float s = std::max(elapsed_ms / 1000.0F, 0.0F);
  const float p = std::min(s / kTimelineSeconds, 1.0F);
  if (elapsed_ms < kFadeStartMs) return {IntroPhase::Kind::kIntro, p, s, 0.0F};
  // At 3700 ms x and mix are both 0.5, while p (about 0.82) and s run on, so the motion continues
  // under the fade.
  const float x = std::clamp((elapsed_ms - kFadeStartMs) / kFadeLengthMs, 0.0F, 1.0F);
  const float mix = (1.0F - std::cos(std::numbers::pi_v<float> * x)) / 2.0F;
  return {IntroPhase::Kind::kFade, p, s, mix};
}

IntroFrameParams intro_keyframes(float p, float s, float idle_amplitude) {
  using namespace intro_detail;
  // Idle motion stays at zero until p = 0.56 and reaches full strength at p = 0.72 (3.24 s), well
  // after the entrance tweens of logo and glow have ended, so the two do not mix.
  float gate = 0.0F;
  if (p >= 0.72F) {
    gate = 1.0F;
  } else if (p > 0.56F) {
    gate = ease_in_out_sine((p - 0.56F) / 0.16F);
  }
  const float a = idle_amplitude * gate;

  static constexpr Keyframe kGlow[] = {{0.0F, 0.0F}, {0.06F, 0.2F}, {0.3F, 1.0F}, {1.0F, 1.0F}};
  static constexpr Keyframe kSweepStrength[] = {{0.28F, 0.0F}, {0.33F, 1.0F}, {0.45F, 1.0F}, {0.5F, 0.0F}};

  IntroFrameParams out;
  out.glow_alpha = keyframed(p, kGlow, ease_out_quad);
  out.glow_radius_factor =
      tween(p, 0.04F, 0.32F, 0.55F, 1.0F, ease_out_cubic) + std::sin(1.3F * s) * 0.03F * a;
  out.logo_alpha = tween(p, 0.05F, 0.14F, 0.0F, 1.0F, ease_out_quad);
  // Held small until 0.1, then a spring with overshoot.
  out.logo_scale = (p <= 0.1F ? 0.36F : tween(p, 0.1F, 0.3F, 0.36F, 1.0F, ease_out_back)) +
                   std::sin(1.9F * s) * 0.006F * a;
  out.logo_offset_y = tween(p, 0.05F, 0.3F, 30.0F, 0.0F, ease_out_cubic) + std::sin(1.15F * s + 1.0F) * 3.2F * a;
  out.sweep_position = tween(p, 0.28F, 0.5F, -45.0F, 145.0F, ease_in_out_sine);
  out.sweep_strength = p >= 0.5F ? 0.0F : keyframed(p, kSweepStrength, linear);
  out.title_hidden_percent = tween(p, 0.34F, 0.6F, 100.0F, 0.0F, ease_in_out_cubic);
  out.title_offset_x = tween(p, 0.34F, 0.6F, 22.0F, 0.0F, ease_out_cubic);
  out.title_alpha = tween(p, 0.34F, 0.42F, 0.0F, 1.0F, ease_out_quad);
  out.tagline_alpha = tween(p, 0.54F, 0.68F, 0.0F, 1.0F, ease_out_quad);
  out.tagline_offset_y = tween(p, 0.54F, 0.68F, 11.0F, 0.0F, ease_out_cubic);
  return out;
}

}  // namespace qz::splash_native
