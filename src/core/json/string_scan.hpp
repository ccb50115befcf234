#pragma once
// The search both the reader and the writer run over string contents: the
// first byte that ends a plain run, 16 bytes at a time where the processor
// has SSE2 (every x86-64 one), 8 at a time elsewhere.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qz::json::string_scan {

enum class NonAscii : bool { kPlain, kStop };

// Index of the first byte at or after `i` (below `n`) that is '"', '\\' or a
// control character, or with NonAscii::kStop a byte of 0x80 and above; `n`
// when there is none.
template <NonAscii non_ascii>
inline std::size_t skip_plain_bytes(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Unsigned block <= 0x1F exactly where max(block, 0x1F) stays 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, last_control), last_control);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)), control);
    int mask = _mm_movemask_epi8(special);
    if constexpr (non_ascii == NonAscii::kStop) mask |= _mm_movemask_epi8(block);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    std::uint64_t special =
        has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHighs);
    if constexpr (non_ascii == NonAscii::kStop) special |= w & kHighs;
    if (special != 0) break;
    i += 8;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if constexpr (non_ascii == NonAscii::kStop) {
      if (c >= 0x80) break;
    }
  }
  return i;
}

}  // namespace qz::json::string_scan
