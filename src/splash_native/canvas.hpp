#pragma once
// Software drawing on an RgbaImage canvas. Every operation skips target
// pixels outside the canvas and leaves the canvas alpha at 255.
//
// Blend rule: with a coverage g > 0 and a = min(g, 1), each of R, G, B becomes
// round((colour - old) x a + old), clamped to 0..255.

#include "splash_native/rgba_image.hpp"

namespace qz::splash_native {

// A w x h canvas filled with `fill`, alpha 255.
[[nodiscard]] RgbaImage canvas_new(int width, int height, Rgb fill);

void canvas_blend_pixel(RgbaImage& canvas, int x, int y, Rgb colour, float coverage);
void canvas_set_pixel(RgbaImage& canvas, int x, int y, Rgb colour);
// The outermost row and column on each side.
void canvas_border(RgbaImage& canvas, Rgb colour);

// A soft radial glow of radius `radius` centred at (cx, cy).
void canvas_glow(RgbaImage& canvas, float cx, float cy, float radius, float alpha, Rgb colour);

// Columns [from, to) of `mask` (clamped to the mask) at (x, y) in `colour`.
void canvas_blit_mask(RgbaImage& canvas, const TextMask& mask, int x, int y, Rgb colour, float alpha, int from,
                      int to);

// `image` at (x, y), its own alpha scaled by `alpha`.
void canvas_blit_image(RgbaImage& canvas, const RgbaImage& image, int x, int y, float alpha);

// A filled pill (a rectangle whose short ends are half circles) covering
// columns [left, left + width) and rows [top, top + height), anti-aliased.
void canvas_fill_pill(RgbaImage& canvas, int left, int top, int width, int height, Rgb colour);

// Blends `over` onto `canvas` (same size) with a constant alpha 0..255.
void canvas_blend_image_constant(RgbaImage& canvas, const RgbaImage& over, int alpha);

}  // namespace qz::splash_native
