#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) with both
// keys zero: a stable 64-bit digest for ids derived from text, the same in
// every run of the program. Not a defence against chosen inputs. Pure.

#include <cstdint>
#include <string_view>

namespace qz::utils {

// The digest of `bytes` followed by the single byte 0xFF (the terminator
// that keeps "ab"+"c" apart from "a"+"bc" when texts are hashed in a row).
[[nodiscard]] std::uint64_t siphash13_text(std::string_view bytes);

}  // namespace qz::utils
