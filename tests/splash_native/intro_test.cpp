#include "splash_native/intro.hpp"

#include <cmath>

#include "splash_native/layout.hpp"

namespace qz::splash_native {
namespace {

using Kind = IntroPhase::Kind;

// The phase boundaries: a fade that starts late or a Done that comes early
// shows up here.
TEST(SplashTimeline, PhasesAtInstants) {
  struct Case {
    float elapsed_ms;
    Kind kind;
    float p;
    float mix;
  };
  const Case cases[] = {
      {-20.0F, Kind::kIntro, 0.0F, 0.0F},  {0.0F, Kind::kIntro, 0.0F, 0.0F},
      {1350.0F, Kind::kIntro, 0.3F, 0.0F}, {3399.0F, Kind::kIntro, 3.399F / 4.5F, 0.0F},
      {3400.0F, Kind::kFade, 3.4F / 4.5F, 0.0F}, {3700.0F, Kind::kFade, 3.7F / 4.5F, 0.5F},
      {3999.0F, Kind::kFade, 3.999F / 4.5F, 1.0F}, {4000.0F, Kind::kDone, 0.0F, 0.0F},
      {NAN, Kind::kDone, 0.0F, 0.0F},     {INFINITY, Kind::kDone, 0.0F, 0.0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsed_ms);
    const IntroPhase phase = splash_timeline(c.elapsed_ms);
    EXPECT_EQ(phase.kind, c.kind);
    if (c.kind == Kind::kDone) continue;
    EXPECT_NEAR(phase.p, c.p, 1e-5);
    EXPECT_NEAR(phase.mix, c.mix, 1e-4);
  }
}

// The frame values at the instants the animation is described by.
TEST(IntroKeyframes, ValuesAtInstants) {
  const IntroFrameParams start = intro_keyframes(0.0F, 0.0F, 1.0F);
  EXPECT_EQ(start.glow_alpha, 0.0F);
  EXPECT_EQ(start.glow_radius_factor, 0.55F);
  EXPECT_EQ(start.logo_alpha, 0.0F);
  EXPECT_EQ(start.logo_scale, 0.36F);
  EXPECT_EQ(start.logo_offset_y, 30.0F);
  EXPECT_EQ(start.sweep_position, -45.0F);
  EXPECT_EQ(start.sweep_strength, 0.0F);
  EXPECT_EQ(start.title_hidden_percent, 100.0F);
  EXPECT_EQ(start.title_alpha, 0.0F);
  EXPECT_EQ(start.tagline_alpha, 0.0F);

  // 1350 ms: full glow, logo landed, sweep in progress, title still hidden.
  const IntroFrameParams landed = intro_keyframes(0.3F, 1.35F, 1.0F);
  EXPECT_NEAR(landed.glow_alpha, 1.0F, 1e-5);
  EXPECT_NEAR(landed.logo_scale, 1.0F, 1e-4);
  EXPECT_NEAR(landed.logo_offset_y, 0.0F, 1e-4);
  EXPECT_NEAR(landed.sweep_strength, 0.4F, 1e-4);
  EXPECT_GT(landed.sweep_position, -45.0F);
  EXPECT_LT(landed.sweep_position, 145.0F);
  EXPECT_EQ(landed.title_hidden_percent, 100.0F);

  // The spring overshoots between 0.1 and 0.3.
  EXPECT_GT(intro_keyframes(0.2F, 0.9F, 1.0F).logo_scale, 1.0F);

  // 3.6 s: idle motion at full amplitude rides on the settled values.
  const float s = 3.6F;
  const IntroFrameParams idle = intro_keyframes(s / 4.5F, s, 1.0F);
  EXPECT_NEAR(idle.logo_scale, 1.0F + std::sin(1.9F * s) * 0.006F, 1e-5);
  EXPECT_NEAR(idle.logo_offset_y, std::sin(1.15F * s + 1.0F) * 3.2F, 1e-4);
  EXPECT_NEAR(idle.glow_radius_factor, 1.0F + std::sin(1.3F * s) * 0.03F, 1e-5);
  EXPECT_EQ(idle.title_hidden_percent, 0.0F);
  EXPECT_EQ(idle.tagline_alpha, 1.0F);
  EXPECT_EQ(idle.sweep_strength, 0.0F);
  // ...and none of it without amplitude (the fade's last frames).
  EXPECT_EQ(intro_keyframes(s / 4.5F, s, 0.0F).logo_scale, 1.0F);
}

// The layout in device pixels at the two scales the window is described at.
TEST(SplashLayout, AtScalesOneAndOneAndAHalf) {
  const SplashLayout one = splash_layout(420, 280, 1.0F);
  EXPECT_EQ(one.logo, (PixelRect{162, 40, 258, 136}));
  EXPECT_EQ(one.title.top, 150);
  EXPECT_EQ(one.title.bottom, 200);
  EXPECT_EQ(one.label.top, 187);
  EXPECT_EQ(one.bar, (PixelRect{70, 219, 350, 224}));
  EXPECT_EQ(one.version.top, 252);
  EXPECT_EQ(one.version.bottom, 274);

  const SplashLayout big = splash_layout(630, 420, 1.5F);
  EXPECT_EQ(big.logo.width(), 144);
  EXPECT_EQ(big.bar.width(), 420);
  EXPECT_EQ(big.bar.height(), 8);
  EXPECT_EQ(big.title_size, 38);

  // Rows never reach below the client area.
  EXPECT_EQ(splash_layout(420, 260, 1.0F).version.bottom, 260);
  EXPECT_EQ(scale_px(NAN, 1.0F), 0);
}

}  // namespace
}  // namespace qz::splash_native
