#include "core/ids/libuuid.hpp"

#include "core/shared_library.hpp"

namespace qz::ids {
namespace {

LibUuid load_libuuid() {
  const auto library = SharedLibrary::open_or_panic("libuuid.so.1");
  LibUuid api;
  library.resolve("uuid_generate_random", api.generate_random);
  library.resolve("uuid_unparse_lower", api.unparse_lower);
  return api;
}

}  // namespace

const LibUuid& libuuid() {
  static const LibUuid api = load_libuuid();
  return api;
}

}  // namespace qz::ids
