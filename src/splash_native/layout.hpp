#pragma once
// Where the splash's elements sit in device pixels, for a client area of
// cw x ch pixels at a display scale (DPI / 96). Logical values are scaled and
// rounded half away from zero; halves are integer divisions.

namespace qz::splash_native {

struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  [[nodiscard]] int width() const { return right - left; }
  [[nodiscard]] int height() const { return bottom - top; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct SplashLayout {
  PixelRect logo;     // square, side round(96 x scale)
  PixelRect title;    // also the intro title's row
  PixelRect label;    // status line; the intro's tagline row
  PixelRect bar;      // progress bar
  PixelRect version;  // version text
  int title_size = 0;
  int label_size = 0;
  int version_size = 0;
};

// round(v x scale) as a saturating integer; not-a-number gives 0.
[[nodiscard]] int scale_px(float logical, float scale);

[[nodiscard]] SplashLayout splash_layout(int cw, int ch, float scale);

// The splash window: 420 x 280 logical pixels, centred in the work area.
inline constexpr int kSplashLogicalWidth = 420;
inline constexpr int kSplashLogicalHeight = 280;

}  // namespace qz::splash_native
