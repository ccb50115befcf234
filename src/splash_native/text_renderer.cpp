/*
 * Turns a line of UTF-8 text into a coverage mask with FreeType, using font files chosen by
 * fontconfig. open() resolves both libraries' entry points, matches a regular and a semibold file
 * and opens a face for each; render_text_mask then measures the text in one pass and draws it in a
 * second. Failures reach the caller as an empty optional, which leaves it to go without text. The
 * entry-point table is process-wide, while the FreeType library and faces belong to one renderer.
 */
#include "splash_native/text_renderer.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/shared_library.hpp"
#include "core/utf8.hpp"

namespace qz::splash_native {

namespace text_renderer_detail {

// The fontconfig and FreeType entry points, resolved at first use.
struct FontLibraries {
  // decltype takes only the type of each function, so these members create no link-time dependency
  // on the libraries.
  decltype(&FcInitLoadConfigAndFonts) init_load_config_and_fonts = nullptr;
  decltype(&FcPatternCreate) pattern_create = nullptr;
  decltype(&FcPatternAddString) pattern_add_string = nullptr;
  decltype(&FcPatternAddInteger) pattern_add_integer = nullptr;
  decltype(&FcConfigSubstitute) config_substitute = nullptr;
  decltype(&FcDefaultSubstitute) default_substitute = nullptr;
  decltype(&FcFontMatch) font_match = nullptr;
  decltype(&FcPatternGetString) pattern_get_string = nullptr;
  decltype(&FcPatternDestroy) pattern_destroy = nullptr;
  decltype(&FcConfigDestroy) config_destroy = nullptr;
  decltype(&FT_Init_FreeType) init_freetype = nullptr;
  decltype(&FT_Done_FreeType) done_freetype = nullptr;
  decltype(&FT_New_Face) new_face = nullptr;
  decltype(&FT_Done_Face) done_face = nullptr;
  decltype(&FT_Set_Pixel_Sizes) set_pixel_sizes = nullptr;
  decltype(&FT_Get_Char_Index) get_char_index = nullptr;
  decltype(&FT_Get_Kerning) get_kerning = nullptr;
  decltype(&FT_Load_Glyph) load_glyph = nullptr;
};

// A new entry point needs a member above and a row in one of these tables; without the row the
// member stays null.
constexpr SymbolSlot<FontLibraries> kFontconfigEntryPoints[] = {
    symbol_slot<&FontLibraries::init_load_config_and_fonts>("FcInitLoadConfigAndFonts"),
    symbol_slot<&FontLibraries::pattern_create>("FcPatternCreate"),
    symbol_slot<&FontLibraries::pattern_add_string>("FcPatternAddString"),
    symbol_slot<&FontLibraries::pattern_add_integer>("FcPatternAddInteger"),
    symbol_slot<&FontLibraries::config_substitute>("FcConfigSubstitute"),
    symbol_slot<&FontLibraries::default_substitute>("FcDefaultSubstitute"),
    symbol_slot<&FontLibraries::font_match>("FcFontMatch"),
    symbol_slot<&FontLibraries::pattern_get_string>("FcPatternGetString"),
    symbol_slot<&FontLibraries::pattern_destroy>("FcPatternDestroy"),
    symbol_slot<&FontLibraries::config_destroy>("FcConfigDestroy"),
};

constexpr SymbolSlot<FontLibraries> kFreetypeEntryPoints[] = {
    symbol_slot<&FontLibraries::init_freetype>("FT_Init_FreeType"),
    symbol_slot<&FontLibraries::done_freetype>("FT_Done_FreeType"),
    symbol_slot<&FontLibraries::new_face>("FT_New_Face"),
    symbol_slot<&FontLibraries::done_face>("FT_Done_Face"),
    symbol_slot<&FontLibraries::set_pixel_sizes>("FT_Set_Pixel_Sizes"),
    symbol_slot<&FontLibraries::get_char_index>("FT_Get_Char_Index"),
    symbol_slot<&FontLibraries::get_kerning>("FT_Get_Kerning"),
    symbol_slot<&FontLibraries::load_glyph>("FT_Load_Glyph"),
};

std::optional<FontLibraries> load_font_libraries() {
  const auto fontconfig = SharedLibrary::open("libfontconfig.so.1");
  const auto freetype = SharedLibrary::open("libfreetype.so.6");
  if (!fontconfig.has_value() || !freetype.has_value()) return std::nullopt;
  FontLibraries api;
  const bool complete =
      fontconfig->find_all(kFontconfigEntryPoints, api) && freetype->find_all(kFreetypeEntryPoints, api);
  if (!complete) return std::nullopt;
  return api;
}

// Loaded once; null when a library or an entry point is missing, which the
// painting treats as a library that fails to start (no text).
const FontLibraries* font_libraries() {
  // A failed load is remembered too, so a missing library is not looked for again.
  static const std::optional<FontLibraries> api = load_font_libraries();
  return api.has_value() ? &*api : nullptr;
}

// The file of the best system match for a sans-serif face of this weight.
std::optional<std::string> match_font_file(const FontLibraries& fonts, int fc_weight) {
  FcConfig* config = fonts.init_load_config_and_fonts();
  if (config == nullptr) return std::nullopt;
  std::optional<std::string> file;
  FcPattern* pattern = fonts.pattern_create();
  fonts.pattern_add_string(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Segoe UI"));
  fonts.pattern_add_string(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  fonts.pattern_add_integer(pattern, FC_WEIGHT, fc_weight);
  fonts.pattern_add_integer(pattern, FC_SLANT, FC_SLANT_ROMAN);
  // fontconfig expects both substitutions, the configuration's rules and then the defaults, before
  // FcFontMatch.
  fonts.config_substitute(config, pattern, FcMatchPattern);
  fonts.default_substitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = fonts.font_match(config, pattern, &result); match != nullptr) {
    FcChar8* path = nullptr;
    if (fonts.pattern_get_string(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
      // The path belongs to `match`, so it is copied into a string before the pattern is
      // destroyed.
      file = reinterpret_cast<const char*>(path);
    }
    fonts.pattern_destroy(match);
  }
  fonts.pattern_destroy(pattern);
  fonts.config_destroy(config);
  return file;
}

}  // namespace text_renderer_detail

struct TextRenderer::Impl {
  explicit Impl(const text_renderer_detail::FontLibraries& libraries) : fonts(libraries) {}
  const text_renderer_detail::FontLibraries& fonts;
  FT_Library library = nullptr;
  FT_Face regular = nullptr;
  FT_Face semibold = nullptr;

  // Faces go before the library, because FT_Done_FreeType also frees the faces still open in it.
  // The null checks let an Impl that open() gave up halfway be cleaned up here.
  ~Impl() {
    if (regular != nullptr) fonts.done_face(regular);
    if (semibold != nullptr) fonts.done_face(semibold);
    if (library != nullptr) fonts.done_freetype(library);
  }
};

TextRenderer::TextRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
TextRenderer::TextRenderer(TextRenderer&&) noexcept = default;
TextRenderer& TextRenderer::operator=(TextRenderer&&) noexcept = default;
TextRenderer::~TextRenderer() = default;

std::optional<TextRenderer> TextRenderer::open() {
  const text_renderer_detail::FontLibraries* fonts = text_renderer_detail::font_libraries();
  if (fonts == nullptr) return std::nullopt;
  auto impl = std::make_unique<Impl>(*fonts);
  if (fonts->init_freetype(&impl->library) != 0) {
    impl->library = nullptr;
    return std::nullopt;
  }
  const auto regular = text_renderer_detail::match_font_file(*fonts, FC_WEIGHT_REGULAR);
  const auto semibold = text_renderer_detail::match_font_file(*fonts, FC_WEIGHT_SEMIBOLD);
  if (!regular || fonts->new_face(impl->library, regular->c_str(), 0, &impl->regular) != 0) return std::nullopt;
  // Without a usable semibold file the regular one stands in. It is opened a second time rather
  // than shared, since the destructor releases both faces separately.
  if (!semibold || fonts->new_face(impl->library, semibold->c_str(), 0, &impl->semibold) != 0) {
    impl->semibold = nullptr;
    if (fonts->new_face(impl->library, regular->c_str(), 0, &impl->semibold) != 0) return std::nullopt;
  }
  return TextRenderer(std::move(impl));
}

// Works in two passes: the first records where each glyph starts and sums the advances, which
// gives the mask's width, and the second draws the glyphs into it. Although const, it changes the
// size and glyph slot of a face the renderer keeps, so calls on one renderer must not overlap.
std::optional<TextMask> TextRenderer::render_text_mask(std::string_view text, int size, int weight,
                                                       int prefix_chars) const {
  if (text.empty() || size < 1) return std::nullopt;
  const text_renderer_detail::FontLibraries& fonts = impl_->fonts;
  FT_Face face = weight >= 600 ? impl_->semibold : impl_->regular;
  if (fonts.set_pixel_sizes(face, 0, static_cast<FT_UInt>(size)) != 0) return std::nullopt;
  const std::u32string code_points = decode_utf8(text);

  // First pass: advances (26.6 fixed point), with kerning where the face has it.
  const bool kerning = FT_HAS_KERNING(face) != 0;
  std::vector<long> pen_x;
  pen_x.reserve(code_points.size());
  long x = 0;
  long prefix = 0;
  FT_UInt previous = 0;
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const FT_UInt glyph = fonts.get_char_index(face, code_points[i]);
    // Index 0 means no glyph, so neither the first character nor one next to a missing glyph is
    // kerned.
    if (kerning && previous != 0 && glyph != 0) {
      FT_Vector delta{};
      fonts.get_kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta);
      x += delta.x;
    }
    pen_x.push_back(x);
    if (fonts.load_glyph(face, glyph, FT_LOAD_DEFAULT) != 0) return std::nullopt;
    x += face->glyph->advance.x;
    // For prefix_chars 4 this holds after the fourth advance (i = 3), before any kerning with the
    // fifth character.
    if (static_cast<int>(i) + 1 == prefix_chars) prefix = x;
    previous = glyph;
  }
  const long ascender = face->size->metrics.ascender;    // 26.6
  const long descender = face->size->metrics.descender;  // 26.6, negative
  TextMask mask;
  // Rounded up so the last partial pixel fits: x = 650 is 10.16 pixels and gives (650 + 63) / 64 =
  // 11.
  mask.width = static_cast<int>((x + 63) / 64);
  mask.height = static_cast<int>((ascender - descender + 63) / 64);
  if (mask.width <= 0 || mask.height <= 0) return std::nullopt;
  // Rounded to the nearest pixel instead: 650 gives 682 / 64 = 10. It stays 0 when the text has
  // fewer characters than prefix_chars.
  mask.prefix_width = prefix_chars > 0 ? static_cast<int>((prefix + 32) / 64) : 0;
  mask.coverage.assign(static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height), 0);
  const int baseline = static_cast<int>((ascender + 32) / 64);

  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const FT_UInt glyph = fonts.get_char_index(face, code_points[i]);
    // Loaded again because the face has a single current glyph slot, which each load overwrites.
    if (fonts.load_glyph(face, glyph, FT_LOAD_RENDER) != 0) return std::nullopt;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    const int left = static_cast<int>((pen_x[i] + 32) / 64) + face->glyph->bitmap_left;
    // bitmap_top counts up from the baseline while mask rows count down: with a baseline of 19 and
    // a bitmap_top of 14, drawing starts at row 5.
    const int top = baseline - face->glyph->bitmap_top;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      const int ty = top + static_cast<int>(row);
      if (ty < 0 || ty >= mask.height) continue;
      for (unsigned col = 0; col < bitmap.width; ++col) {
        const int tx = left + static_cast<int>(col);
        // Parts of a glyph that reach past the mask, such as a left overhang of the first letter,
        // are cut off.
        if (tx < 0 || tx >= mask.width) continue;
        const std::uint8_t value = bitmap.buffer[static_cast<long>(row) * bitmap.pitch + static_cast<long>(col)];
        auto& cell = mask.coverage[static_cast<std::size_t>(ty) * static_cast<std::size_t>(mask.width) +
                                   static_cast<std::size_t>(tx)];
        // Neighbouring glyph boxes can overlap after kerning; taking the larger value keeps 200
        // under a later 40, where plain assignment would weaken it.
        cell = std::max(cell, value);
      }
    }
  }
  return mask;
}

}  // namespace qz::splash_native
