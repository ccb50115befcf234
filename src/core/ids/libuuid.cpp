#include "core/ids/libuuid.hpp"

#include "core/shared_library.hpp"

namespace qz::ids {
namespace {

constexpr SymbolSlot<LibUuid> kLibUuidEntryPoints[] = {
    symbol_slot<&LibUuid::generate_random>("uuid_generate_random"),
    symbol_slot<&LibUuid::unparse_lower>("uuid_unparse_lower"),
};

LibUuid load_libuuid() {
  const auto library = SharedLibrary::open_or_panic("libuuid.so.1");
  LibUuid api;
  library.resolve_all(kLibUuidEntryPoints, api);
  return api;
}

}  // namespace

const LibUuid& libuuid() {
  static const LibUuid api = load_libuuid();
  return api;
}

}  // namespace qz::ids
