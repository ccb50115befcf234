/*
 * Composes whole splash frames. paint_splash computes the layout, asks splash_timeline for the
 * phase and returns an intro frame, a mix of intro and static splash, or the static splash alone.
 * render_splash_frame draws from masks and a logo already prepared in IntroAssets, whereas
 * paint_static_splash renders its text on each call. Both start from a fresh canvas and paint back
 * to front, so the order of the draw calls is the stacking order.
 */
#include "splash_native/paint.hpp"

#include <algorithm>
#include <cmath>

#include "splash_native/canvas.hpp"
#include "splash_native/logo_image.hpp"
#include "splash_native/text_renderer.hpp"

namespace qz::splash_native {

namespace paint_detail {

constexpr int kTitleWeight = 600;
constexpr int kTextWeight = 400;
constexpr int kTitleSplitChars = 4;
// At a logo side of 96 the full radius is 198.4 pixels, and the falloff table ends the visible
// glow at 0.68 of that, about 135.
constexpr float kGlowRadiusPerLogoSide = 2.0666666F;

int round_to_int(float v) { return static_cast<int>(std::lround(v)); }

// Centred horizontally in `rect`, top-aligned, clipped to the rectangle.
void draw_splash_text(RgbaImage& canvas, const TextRenderer* text, std::string_view value, const PixelRect& rect,
                      int size, int weight, Rgb colour) {
  if (text == nullptr || value.empty()) return;
  auto mask = text->render_text_mask(value, size, weight);
  if (!mask) return;
  // Cutting the tail of the buffer drops the bottom rows because coverage is stored row by row,
  // width values each.
  if (mask->height > rect.height()) {
    mask->height = std::max(rect.height(), 0);
    mask->coverage.resize(static_cast<std::size_t>(mask->width) * static_cast<std::size_t>(mask->height));
  }
  // Text wider than the rectangle loses both ends equally: 140 columns in a width of 100 put x 20
  // left of the rectangle, and the blit shows columns 20 to 119.
  const int x = rect.left + (rect.width() - mask->width) / 2;
  canvas_blit_mask(canvas, *mask, x, rect.top, colour, 1.0F, rect.left - x, rect.right - x);
}

}  // namespace paint_detail

std::optional<IntroAssets> build_intro_assets(const TextRenderer& text, std::string_view tagline, float scale) {
  auto logo = decode_png_rgba(embedded_logo_png());
  if (!logo) return std::nullopt;
  // Sizes 25 and 13 repeat those in splash_layout and must stay equal to them, or the text would
  // change size as the static splash fades in.
  auto title = text.render_text_mask(kSplashTitle, scale_px(25, scale), paint_detail::kTitleWeight,
                                     paint_detail::kTitleSplitChars);
  if (!title) return std::nullopt;
  auto tagline_mask = text.render_text_mask(tagline, scale_px(13, scale), paint_detail::kTextWeight);
  if (!tagline_mask) return std::nullopt;
  IntroAssets assets;
  assets.logo = std::move(*logo);
  assets.title_split = title->prefix_width;
  assets.title = std::move(*title);
  assets.tagline = std::move(*tagline_mask);
  return assets;
}

// Flattened at the decoded size; paint_static_splash scales the result to the layout. The rounded
// corners already hold the background colour, so the logo can be blitted opaque.
std::optional<RgbaImage> prepare_static_logo() {
  auto logo = decode_png_rgba(embedded_logo_png());
  if (!logo) return std::nullopt;
  return flatten_logo(*logo, splash_colours::kBackground, kLogoCornerRatio);
}

RgbaImage render_splash_frame(const IntroAssets& assets, const SplashLayout& layout, int width, int height,
                              float scale, const IntroFrameParams& params) {
  using paint_detail::round_to_int;
  RgbaImage canvas = canvas_new(width, height, splash_colours::kBackground);
  canvas_border(canvas, splash_colours::kBorder);

  const float side = static_cast<float>(layout.logo.width());
  const float cx = static_cast<float>(layout.logo.left) + side / 2.0F;
  const float cy = static_cast<float>(layout.logo.top) + static_cast<float>(layout.logo.height()) / 2.0F;

  if (params.glow_alpha > 0.0F) {
    canvas_glow(canvas, cx, cy, std::max(params.glow_radius_factor, 0.0F) * paint_detail::kGlowRadiusPerLogoSide * side,
                params.glow_alpha, splash_colours::kAccent);
  }
  if (params.logo_alpha > 0.0F && params.logo_scale > 0.0F) {
    // The tile is built at this frame's size: a scale of 0.36 on a side of 96 gives n = 35.
    // Placing it by half of n keeps it centred while it grows.
    const int n = std::max(round_to_int(params.logo_scale * side), 1);
    const RgbaImage tile =
        render_logo_tile(assets.logo, n, kLogoCornerRatio, params.sweep_position, params.sweep_strength);
    const float half = static_cast<float>(n) / 2.0F;
    canvas_blit_image(canvas, tile, round_to_int(cx - half), round_to_int(cy + params.logo_offset_y * scale - half),
                      params.logo_alpha);
  }
  if (params.title_alpha > 0.0F) {
    const int tw = assets.title.width;
    const int x = round_to_int(params.title_offset_x * scale) + (width - tw) / 2;
    // The title is revealed from the left in whole columns. With tw = 200, 50 percent hidden and a
    // split at 80, columns 0 to 79 get the title colour and 80 to 99 the accent; while visible is
    // below the split, the second blit has an empty range.
    const int visible = round_to_int(static_cast<float>(tw) * (1.0F - params.title_hidden_percent / 100.0F));
    const int split = std::clamp(assets.title_split, 0, tw);
    canvas_blit_mask(canvas, assets.title, x, layout.title.top, splash_colours::kTitle, params.title_alpha, 0,
                     std::min(split, visible));
    canvas_blit_mask(canvas, assets.title, x, layout.title.top, splash_colours::kAccent, params.title_alpha, split,
                     visible);
  }
  if (params.tagline_alpha > 0.0F) {
    const int x = (width - assets.tagline.width) / 2;
    const int y = layout.label.top + round_to_int(params.tagline_offset_y * scale);
    canvas_blit_mask(canvas, assets.tagline, x, y, splash_colours::kLabel, params.tagline_alpha, 0,
                     assets.tagline.width);
  }
  return canvas;
}

RgbaImage paint_static_splash(const TextRenderer* text, const RgbaImage* static_logo, const SplashLayout& layout,
                              int width, int height, const StaticSplashContent& content) {
  using paint_detail::draw_splash_text;
  RgbaImage canvas = canvas_new(width, height, splash_colours::kBackground);
  canvas_border(canvas, splash_colours::kBorder);

  // The width test matters because the resize yields at least one pixel even for an empty
  // rectangle.
  if (static_logo != nullptr && !static_logo->empty() && layout.logo.width() > 0) {
    const RgbaImage scaled = resize_rgba_bilinear(*static_logo, layout.logo.width(), layout.logo.height());
    canvas_blit_image(canvas, scaled, layout.logo.left, layout.logo.top, 1.0F);
  }
  draw_splash_text(canvas, text, kSplashTitle, layout.title, layout.title_size, paint_detail::kTitleWeight,
                   splash_colours::kTitle);
  draw_splash_text(canvas, text, content.label, layout.label, layout.label_size, paint_detail::kTextWeight,
                   splash_colours::kLabel);
  draw_splash_text(canvas, text, content.version_text, layout.version, layout.version_size,
                   paint_detail::kTextWeight, splash_colours::kVersion);

  // Track and fill are pills as high as the bar; a non-empty fill is never
  // narrower than the bar is high.
  const PixelRect& bar = layout.bar;
  const int h = bar.height();
  canvas_fill_pill(canvas, bar.left, bar.top, bar.width(), h, splash_colours::kTrack);
  // The finite test comes first since clamp would let NaN through to the integer rounding.
  const float percent = std::isfinite(content.shown_percent) ? std::clamp(content.shown_percent, 0.0F, 100.0F) : 0.0F;
  // On a 280 x 5 bar, 50 percent gives 140, 1 percent gives 3 and is widened to 5, and 0.1 percent
  // rounds to 0 and draws no fill.
  const int fill = paint_detail::round_to_int(static_cast<float>(bar.width()) * percent / 100.0F);
  if (fill > 0) canvas_fill_pill(canvas, bar.left, bar.top, std::max(fill, h), h, splash_colours::kAccent);
  return canvas;
}

// Asks the same timeline as paint_splash, so both agree on when the intro is over.
bool intro_running(float elapsed_ms) { return splash_timeline(elapsed_ms).kind != IntroPhase::Kind::kDone; }

RgbaImage paint_splash(const SplashPaintInputs& in) {
  const SplashLayout layout = splash_layout(in.width, in.height, in.scale);
  // A lambda, so that frames in the kIntro phase do not pay for painting the static splash.
  const auto static_splash = [&] {
    return paint_static_splash(in.text, in.static_logo, layout, in.width, in.height, in.content);
  };
  if (in.intro == nullptr) return static_splash();
  const IntroPhase phase = splash_timeline(in.elapsed_ms);
  switch (phase.kind) {
    case IntroPhase::Kind::kIntro:
      return render_splash_frame(*in.intro, layout, in.width, in.height, in.scale,
                                 intro_keyframes(phase.p, phase.s, 1.0F));
    case IntroPhase::Kind::kFade: {
      // Idle motion shrinks by the share the static splash gains, so the picture comes to rest as
      // the fade ends. At 3700 ms the amplitude is 0.5 and the blend alpha 128. Both frames use
      // in.width and in.height, as the blend needs equal sizes.
      RgbaImage frame = render_splash_frame(*in.intro, layout, in.width, in.height, in.scale,
                                            intro_keyframes(phase.p, phase.s, 1.0F - phase.mix));
      canvas_blend_image_constant(frame, static_splash(), paint_detail::round_to_int(phase.mix * 255.0F));
      return frame;
    }
    case IntroPhase::Kind::kDone:
      break;
  }
  return static_splash();
}

}  // namespace qz::splash_native
