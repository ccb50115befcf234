/*
 * Computes the splash's pixel rectangles and text sizes from the client size and display scale.
 * Lengths go through scale_px one by one and edges are then added in whole pixels, so an element's
 * size does not depend on its position.
 */
#include "splash_native/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qz::splash_native {

int scale_px(float logical, float scale) {
  const float v = std::round(logical * scale);
  // NaN fails both range tests below and would reach the int cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<float>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<float>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

SplashLayout splash_layout(int cw, int ch, float scale) {
  SplashLayout layout;
  const int side = scale_px(96, scale);
  layout.logo.left = (cw - side) / 2;
  layout.logo.top = scale_px(40, scale);
  layout.logo.right = layout.logo.left + side;
  layout.logo.bottom = layout.logo.top + side;

  layout.title_size = scale_px(25, scale);
  layout.label_size = scale_px(13, scale);
  layout.version_size = scale_px(11, scale);

  const auto text_row = [&](float top_logical, int size) {
    const int top = scale_px(top_logical, scale);
    // The row is a clipping box, not a spacing: at scale 1 the title spans 150 to 200 although the
    // label starts at 187. With a small ch the height can turn negative.
    return PixelRect{0, top, cw, std::min(ch, top + 2 * size)};
  };
  layout.title = text_row(150, layout.title_size);
  layout.label = text_row(187, layout.label_size);
  layout.version = text_row(252, layout.version_size);

  const int bar_width = scale_px(280, scale);
  layout.bar.left = (cw - bar_width) / 2;
  layout.bar.top = scale_px(219, scale);
  layout.bar.right = layout.bar.left + bar_width;
  layout.bar.bottom = layout.bar.top + std::max(scale_px(5, scale), 2);
  return layout;
}

}  // namespace qz::splash_native
