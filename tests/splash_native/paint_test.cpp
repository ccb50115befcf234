#include "splash_native/paint.hpp"

#include <png.h>

#include "splash_native/canvas.hpp"
#include "splash_native/logo_image.hpp"
#include "splash_native/logo_image_internal.hpp"
#include "splash_native/text_renderer.hpp"

namespace qz::splash_native {
namespace {

Rgb pixel(const RgbaImage& image, int x, int y) {
  const auto* px = image.at(x, y);
  return {px[0], px[1], px[2]};
}

int count_pixels(const RgbaImage& image, Rgb colour) {
  int n = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) n += pixel(image, x, y) == colour ? 1 : 0;
  }
  return n;
}

IntroAssets tiny_assets() {
  IntroAssets assets;
  assets.logo = canvas_new(8, 8, Rgb{255, 255, 255});
  assets.title = TextMask{40, 10, 0, std::vector<std::uint8_t>(400, 255)};
  assets.title_split = 16;
  assets.tagline = TextMask{30, 8, 0, std::vector<std::uint8_t>(240, 255)};
  return assets;
}

// At 0 ms the intro frame is the background inside the border, nothing else.
TEST(SplashPaint, FirstIntroFrameIsBackgroundAndBorder) {
  const auto layout = splash_layout(420, 280, 1.0F);
  const RgbaImage frame = render_splash_frame(tiny_assets(), layout, 420, 280, 1.0F, intro_keyframes(0, 0, 1));
  const int border = 2 * 420 + 2 * 278;
  EXPECT_EQ(count_pixels(frame, splash_colours::kBorder), border);
  EXPECT_EQ(count_pixels(frame, splash_colours::kBackground), 420 * 280 - border);
  for (std::size_t i = 3; i < frame.pixels.size(); i += 4) ASSERT_EQ(frame.pixels[i], 255);
}

// The title is revealed left to right: its first four characters light, the rest violet.
TEST(SplashPaint, TitleRevealSplitsColours) {
  const auto layout = splash_layout(420, 280, 1.0F);
  IntroFrameParams params = intro_keyframes(0, 0, 1);
  params.title_alpha = 1.0F;
  params.title_hidden_percent = 50.0F;  // 20 of 40 columns visible
  params.title_offset_x = 0.0F;
  const RgbaImage frame = render_splash_frame(tiny_assets(), layout, 420, 280, 1.0F, params);
  const int x0 = (420 - 40) / 2;
  const int y = layout.title.top + 1;
  EXPECT_EQ(pixel(frame, x0, y), splash_colours::kTitle);
  EXPECT_EQ(pixel(frame, x0 + 15, y), splash_colours::kTitle);
  EXPECT_EQ(pixel(frame, x0 + 16, y), splash_colours::kAccent);
  EXPECT_EQ(pixel(frame, x0 + 19, y), splash_colours::kAccent);
  EXPECT_EQ(pixel(frame, x0 + 20, y), splash_colours::kBackground);
}

// The progress bar: track only at 0 %, a pill as wide as the bar is high at
// 1 %, and the whole track at 100 %.
TEST(SplashPaint, ProgressBarFill) {
  const auto layout = splash_layout(420, 280, 1.0F);
  const auto& bar = layout.bar;
  const int mid = bar.top + bar.height() / 2;
  const auto paint = [&](float percent) {
    return paint_static_splash(nullptr, nullptr, layout, 420, 280, {"", "", percent});
  };
  EXPECT_EQ(count_pixels(paint(0.0F), splash_colours::kAccent), 0);
  EXPECT_EQ(pixel(paint(0.0F), bar.left + 140, mid), splash_colours::kTrack);

  const RgbaImage one = paint(1.0F);
  EXPECT_EQ(pixel(one, bar.left + 2, mid), splash_colours::kAccent);
  EXPECT_EQ(pixel(one, bar.left + 5, mid), splash_colours::kTrack);

  const RgbaImage full = paint(100.0F);
  EXPECT_EQ(pixel(full, bar.left + 2, mid), splash_colours::kAccent);
  EXPECT_EQ(pixel(full, bar.right - 3, mid), splash_colours::kAccent);
  EXPECT_EQ(count_pixels(full, splash_colours::kTrack), 0);
}

// The fade blends the static splash over the intro with a constant alpha.
TEST(SplashPaint, FadeBlendsStaticSplashOverIntro) {
  const IntroAssets assets = tiny_assets();
  SplashPaintInputs inputs;
  inputs.intro = &assets;
  inputs.width = 420;
  inputs.height = 280;
  inputs.content.shown_percent = 100.0F;
  const auto layout = splash_layout(420, 280, 1.0F);
  const int x = layout.bar.left + 5;  // beyond the glow
  const int y = layout.bar.top + 2;

  inputs.elapsed_ms = 1000.0F;  // intro: no bar yet
  EXPECT_EQ(pixel(paint_splash(inputs), x, y), splash_colours::kBackground);
  inputs.elapsed_ms = 3700.0F;  // half way: alpha 128
  const Rgb half = pixel(paint_splash(inputs), x, y);
  const auto blend = [](int from, int to) { return static_cast<std::uint8_t>(std::lround((to - from) * 128.0 / 255.0 + from)); };
  EXPECT_EQ(half, (Rgb{blend(0x13, 0x7C), blend(0x18, 0x3A), blend(0x24, 0xED)}));
  inputs.elapsed_ms = 4000.0F;
  EXPECT_EQ(pixel(paint_splash(inputs), x, y), splash_colours::kAccent);
  inputs.intro = nullptr;  // no intro: static at once
  inputs.elapsed_ms = 0.0F;
  EXPECT_EQ(pixel(paint_splash(inputs), x, y), splash_colours::kAccent);
}

TEST(SplashLogo, EmbeddedLogoDecodesAndOtherFormatsAreRefused) {
  const auto logo = decode_png_rgba(embedded_logo_png());
  ASSERT_TRUE(logo.has_value());
  EXPECT_EQ(logo->width, 256);
  EXPECT_EQ(logo->height, 256);

  // An 8-bit grey image is not accepted.
  png_image grey{};
  grey.version = PNG_IMAGE_VERSION;
  grey.width = 2;
  grey.height = 2;
  grey.format = PNG_FORMAT_GRAY;
  const std::uint8_t grey_pixels[4] = {0, 64, 128, 255};
  png_alloc_size_t size = 0;
  ASSERT_NE(png_image_write_to_memory(&grey, nullptr, &size, 0, grey_pixels, 0, nullptr), 0);
  std::vector<std::uint8_t> bytes(size);
  ASSERT_NE(png_image_write_to_memory(&grey, bytes.data(), &size, 0, grey_pixels, 0, nullptr), 0);
  EXPECT_FALSE(decode_png_rgba(bytes).has_value());

  const std::uint8_t garbage[] = {1, 2, 3, 4};
  EXPECT_FALSE(decode_png_rgba(garbage).has_value());
}

// Catches a libpng that is missing, or present without the entry points,
// turning into a panic or a table with empty slots instead of a splash
// without its logo.
TEST(SplashLogo, LibpngIsUsedWhenInstalledAndItsAbsenceLeavesNoLogo) {
  EXPECT_TRUE(logo_image_detail::load_png_library("libpng16.so.16").has_value());
  EXPECT_FALSE(logo_image_detail::load_png_library("libqz-no-such-library.so.1").has_value());
  EXPECT_FALSE(logo_image_detail::load_png_library("libc.so.6").has_value());  // lacks the entry points
}

// Rounded corners take the tile's corner pixels away; the sweep only lightens.
TEST(SplashLogo, TileCornersAndSweep) {
  const RgbaImage logo = canvas_new(16, 16, Rgb{100, 50, 200});
  const RgbaImage plain = render_logo_tile(logo, 28, kLogoCornerRatio, -45.0F, 0.0F);
  ASSERT_EQ(plain.width, 28);
  EXPECT_EQ(plain.at(0, 0)[3], 0);
  EXPECT_EQ(plain.at(14, 14)[3], 255);
  EXPECT_EQ(plain.at(14, 14)[0], 100);
  const RgbaImage swept = render_logo_tile(logo, 28, kLogoCornerRatio, 50.0F, 1.0F);
  int lighter = 0;
  for (int y = 0; y < 28; ++y) {
    for (int x = 0; x < 28; ++x) {
      ASSERT_GE(swept.at(x, y)[0], plain.at(x, y)[0]);
      lighter += swept.at(x, y)[0] > plain.at(x, y)[0] ? 1 : 0;
    }
  }
  EXPECT_GT(lighter, 0);

  // Flattening puts the logo on the background: transparent pixels become it.
  RgbaImage clear = canvas_new(4, 4, Rgb{255, 255, 255});
  clear.at(1, 1)[3] = 0;
  const RgbaImage flat = flatten_logo(clear, splash_colours::kBackground, 0.0F);
  EXPECT_EQ(pixel(flat, 1, 1), splash_colours::kBackground);
  EXPECT_EQ(pixel(flat, 2, 2), (Rgb{255, 255, 255}));
}

TEST(SplashText, MasksOfTextAndFailures) {
  auto text = TextRenderer::open();
  ASSERT_TRUE(text.has_value()) << "no system font";
  const auto title = text->render_text_mask("Quillarbor", 25, 600, 4);
  ASSERT_TRUE(title.has_value());
  EXPECT_GT(title->prefix_width, 0);
  EXPECT_LT(title->prefix_width, title->width);
  EXPECT_GT(title->height, 0);
  EXPECT_FALSE(text->render_text_mask("", 13, 400).has_value());
  EXPECT_TRUE(text->render_text_mask("A & B", 13, 400).has_value());
  // An empty tagline leaves the intro without assets.
  EXPECT_FALSE(build_intro_assets(*text, "", 1.0F).has_value());
  EXPECT_TRUE(build_intro_assets(*text, "Agents at work", 1.0F).has_value());
}

}  // namespace
}  // namespace qz::splash_native
