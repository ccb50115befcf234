#pragma once
// What the splash shows, composed in software into an RGBA frame: the intro
// frames and the static splash (logo, product name, status line, progress
// bar, version), and the choice between them by the intro's timeline.

#include <optional>
#include <string>

#include "splash_native/intro.hpp"
#include "splash_native/layout.hpp"
#include "splash_native/rgba_image.hpp"

namespace qz::splash_native {

class TextRenderer;

inline constexpr std::string_view kSplashTitle = "Quillarbor";

// What the intro needs beyond the frame values: the decoded logo, the title
// mask (its first four characters measured as `title_split`) and the tagline mask.
struct IntroAssets {
  RgbaImage logo;
  TextMask title;
  TextMask tagline;
  int title_split = 0;
};

// Builds the intro assets at `scale`; nothing when the logo cannot be decoded
// or a text cannot be rendered (an empty tagline included).
[[nodiscard]] std::optional<IntroAssets> build_intro_assets(const TextRenderer& text, std::string_view tagline,
                                                            float scale);

// The static logo: the embedded logo flattened onto the background with
// rounded corners; nothing when it cannot be decoded.
[[nodiscard]] std::optional<RgbaImage> prepare_static_logo();

// One intro frame of width x height.
[[nodiscard]] RgbaImage render_splash_frame(const IntroAssets& assets, const SplashLayout& layout, int width,
                                            int height, float scale, const IntroFrameParams& params);

// The texts and progress the static splash shows.
struct StaticSplashContent {
  std::string label;
  std::string version_text;
  float shown_percent = 0;
};

// The static splash of width x height. Without a text renderer the texts are
// left out; without a static logo the logo is.
[[nodiscard]] RgbaImage paint_static_splash(const TextRenderer* text, const RgbaImage* static_logo,
                                            const SplashLayout& layout, int width, int height,
                                            const StaticSplashContent& content);

// The whole frame at `elapsed_ms` since the window was shown: intro, intro
// with the static splash faded over it (constant alpha round(mix x 255)), or
// the static splash once the intro is done or when there is no intro.
struct SplashPaintInputs {
  const TextRenderer* text = nullptr;
  const RgbaImage* static_logo = nullptr;
  const IntroAssets* intro = nullptr;  // null: no intro
  float elapsed_ms = 0;
  int width = 0;
  int height = 0;
  float scale = 1;
  StaticSplashContent content;
};
[[nodiscard]] RgbaImage paint_splash(const SplashPaintInputs& inputs);

// Whether the intro is still running at `elapsed_ms` (with intro assets present).
[[nodiscard]] bool intro_running(float elapsed_ms);

}  // namespace qz::splash_native
