#include "splash_native/text_renderer.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::splash_native {

namespace text_renderer_detail {

// The file of the best system match for a sans-serif face of this weight.
std::optional<std::string> match_font_file(int fc_weight) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return std::nullopt;
  std::optional<std::string> file;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Segoe UI"));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddInteger(pattern, FC_WEIGHT, fc_weight);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(config, pattern, &result); match != nullptr) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
      file = reinterpret_cast<const char*>(path);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return file;
}

// Code points of UTF-8 text; an invalid byte stands for U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      cp = b & 0x07;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (i + static_cast<std::size_t>(extra) >= text.size()) {  // truncated sequence
      out.push_back(0xFFFD);
      break;
    }
    bool valid = true;
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace text_renderer_detail

struct TextRenderer::Impl {
  FT_Library library = nullptr;
  FT_Face regular = nullptr;
  FT_Face semibold = nullptr;

  ~Impl() {
    if (regular != nullptr) FT_Done_Face(regular);
    if (semibold != nullptr) FT_Done_Face(semibold);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

TextRenderer::TextRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextRenderer::TextRenderer(TextRenderer&&) noexcept = default;
TextRenderer& TextRenderer::operator=(TextRenderer&&) noexcept = default;
TextRenderer::~TextRenderer() = default;

std::optional<TextRenderer> TextRenderer::open() {
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) {
    impl->library = nullptr;
    return std::nullopt;
  }
  const auto regular = text_renderer_detail::match_font_file(FC_WEIGHT_REGULAR);
  const auto semibold = text_renderer_detail::match_font_file(FC_WEIGHT_SEMIBOLD);
  if (!regular || FT_New_Face(impl->library, regular->c_str(), 0, &impl->regular) != 0) return std::nullopt;
  if (!semibold || FT_New_Face(impl->library, semibold->c_str(), 0, &impl->semibold) != 0) {
    impl->semibold = nullptr;
    if (FT_New_Face(impl->library, regular->c_str(), 0, &impl->semibold) != 0) return std::nullopt;
  }
  return TextRenderer(std::move(impl));
}

std::optional<TextMask> TextRenderer::render_text_mask(std::string_view text, int size, int weight,
                                                       int prefix_chars) const {
  if (text.empty() || size < 1) return std::nullopt;
  FT_Face face = weight >= 600 ? impl_->semibold : impl_->regular;
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0) return std::nullopt;
  const auto code_points = text_renderer_detail::decode_utf8(text);

  // First pass: advances (26.6 fixed point), with kerning where the face has it.
  const bool kerning = FT_HAS_KERNING(face) != 0;
  std::vector<long> pen_x;
  pen_x.reserve(code_points.size());
  long x = 0;
  long prefix = 0;
  FT_UInt previous = 0;
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const FT_UInt glyph = FT_Get_Char_Index(face, code_points[i]);
    if (kerning && previous != 0 && glyph != 0) {
      FT_Vector delta{};
      FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta);
      x += delta.x;
    }
    pen_x.push_back(x);
    if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) != 0) return std::nullopt;
    x += face->glyph->advance.x;
    if (static_cast<int>(i) + 1 == prefix_chars) prefix = x;
    previous = glyph;
  }
  const long ascender = face->size->metrics.ascender;    // 26.6
  const long descender = face->size->metrics.descender;  // 26.6, negative
  TextMask mask;
  mask.width = static_cast<int>((x + 63) / 64);
  mask.height = static_cast<int>((ascender - descender + 63) / 64);
  if (mask.width <= 0 || mask.height <= 0) return std::nullopt;
  mask.prefix_width = prefix_chars > 0 ? static_cast<int>((prefix + 32) / 64) : 0;
  mask.coverage.assign(static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height), 0);
  const int baseline = static_cast<int>((ascender + 32) / 64);

  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const FT_UInt glyph = FT_Get_Char_Index(face, code_points[i]);
    if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) return std::nullopt;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    const int left = static_cast<int>((pen_x[i] + 32) / 64) + face->glyph->bitmap_left;
    const int top = baseline - face->glyph->bitmap_top;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      const int ty = top + static_cast<int>(row);
      if (ty < 0 || ty >= mask.height) continue;
      for (unsigned col = 0; col < bitmap.width; ++col) {
        const int tx = left + static_cast<int>(col);
        if (tx < 0 || tx >= mask.width) continue;
        const std::uint8_t value = bitmap.buffer[static_cast<long>(row) * bitmap.pitch + static_cast<long>(col)];
        auto& cell = mask.coverage[static_cast<std::size_t>(ty) * static_cast<std::size_t>(mask.width) +
                                   static_cast<std::size_t>(tx)];
        cell = std::max(cell, value);
      }
    }
  }
  return mask;
}

}  // namespace qz::splash_native
