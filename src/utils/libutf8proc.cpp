/*
 * Resolves the utf8proc functions into one table on the first call of libutf8proc(), which later
 * calls share.
 */
#include "utils/libutf8proc.hpp"

#include "core/shared_library.hpp"

namespace qz::utils {
namespace {

// A member of LibUtf8proc without a row here would stay null and crash when called.
constexpr SymbolSlot<LibUtf8proc> kLibUtf8procEntryPoints[] = {
    symbol_slot<&LibUtf8proc::toupper>("utf8proc_toupper"),
    symbol_slot<&LibUtf8proc::category>("utf8proc_category"),
    symbol_slot<&LibUtf8proc::decompose_char>("utf8proc_decompose_char"),
};

LibUtf8proc load_libutf8proc() {
  const auto library = SharedLibrary::open_or_panic("libutf8proc.so.2");
  LibUtf8proc api;
  library.resolve_all(kLibUtf8procEntryPoints, api);
  return api;
}

}  // namespace

const LibUtf8proc& libutf8proc() {
  static const LibUtf8proc api = load_libutf8proc();
  return api;
}

}  // namespace qz::utils
