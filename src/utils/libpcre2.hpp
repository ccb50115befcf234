#pragma once
// The PCRE2 (8-bit) entry points the core uses, resolved from the shared
// library at first use instead of at exec: nothing matches a pattern before
// the first command is answered, and the helper modes that agent CLIs exec
// per tool call never do.
//
// pcre2.h names each function by a macro over its 8-bit symbol (pcre2_compile
// is pcre2_compile_8): the members are typed from the macros, the symbols are
// resolved by their real names.
//
// Include only where the functions are called: it brings in pcre2.h.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace qz::utils {

struct LibPcre2 {
  decltype(&pcre2_compile) compile = nullptr;
  decltype(&pcre2_code_free) code_free = nullptr;
  decltype(&pcre2_get_error_message) get_error_message = nullptr;
  decltype(&pcre2_jit_compile) jit_compile = nullptr;
  decltype(&pcre2_match_data_create_from_pattern) match_data_create_from_pattern = nullptr;
  decltype(&pcre2_match_data_free) match_data_free = nullptr;
  decltype(&pcre2_match) match = nullptr;
  decltype(&pcre2_get_ovector_pointer) get_ovector_pointer = nullptr;
  decltype(&pcre2_substitute) substitute = nullptr;
};

// The entry points, loaded once for the life of the process (thread-safe).
// libpcre2-8 is a dependency of the installation, as it was when the program
// linked it: a missing library or entry point is a panic naming it.
const LibPcre2& libpcre2();

}  // namespace qz::utils
