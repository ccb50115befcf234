#pragma once
// The utf8proc entry points the core uses, resolved from the shared library
// at first use instead of at exec: only the comparison of names that court
// records spell in many ways needs its tables (the full upper-case mapping
// and the general category, which the C library does not give).
//
// Include only where the functions are called: it brings in utf8proc.h.

#include <utf8proc.h>

namespace qz::utils {

struct LibUtf8proc {
  decltype(&utf8proc_toupper) toupper = nullptr;
  decltype(&utf8proc_category) category = nullptr;
  decltype(&utf8proc_decompose_char) decompose_char = nullptr;
};

// The entry points, loaded once for the life of the process (thread-safe).
// libutf8proc is a dependency of the installation: a missing library or
// entry point is a panic naming it.
const LibUtf8proc& libutf8proc();

}  // namespace qz::utils
