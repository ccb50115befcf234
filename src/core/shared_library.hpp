#pragma once
// SharedLibrary: a shared library opened when it is first needed instead of
// at exec. Every library the executable links costs each start its loading
// and relocation, so those that nothing needs before the first command is
// answered are opened on first use. An opened library is never closed: its
// global state outlives every caller.

#include <span>
#include <string>
#include <type_traits>

#include "core/result.hpp"

namespace qz {

// One entry point of a library's API table: the symbol and where its address
// goes in the table (`Api`, a struct of function pointers). Written with
// symbol_slot<&Api::member>("symbol"), which checks the member's type.
template <class Api>
struct SymbolSlot {
  const char* symbol;
  void (*store)(Api& api, void* address);
};

namespace shared_library_detail {

template <auto Member>
struct SlotOf;

template <class Api, class Entry, Entry Api::*Member>
struct SlotOf<Member> {
  static_assert(std::is_pointer_v<Entry> && std::is_function_v<std::remove_pointer_t<Entry>>,
                "a library slot holds a function pointer");
  using ApiType = Api;
  static void store(Api& api, void* address) { api.*Member = reinterpret_cast<Entry>(address); }
};

}  // namespace shared_library_detail

template <auto Member>
constexpr auto symbol_slot(const char* symbol) {
  using Slot = shared_library_detail::SlotOf<Member>;
  return SymbolSlot<typename Slot::ApiType>{symbol, &Slot::store};
}

class SharedLibrary {
 public:
  // Opens `soname` (for example "libsqlite3.so.0"); fails with the loader's
  // text when it cannot be loaded.
  static Result<SharedLibrary, std::string> open(const char* soname);

  // The same for a dependency of the installation, which the program could
  // as well have linked: a library that cannot be loaded is a panic naming it.
  static SharedLibrary open_or_panic(const char* soname);

  // Sets `entry` to the entry point `symbol` (a function pointer of type F);
  // false, and `entry` null, when the library has none of that name.
  template <class F>
  bool find(const char* symbol, F& entry) const {
    entry = reinterpret_cast<F>(find_symbol(symbol));
    return entry != nullptr;
  }

  // The same; a missing entry point is a panic naming library and symbol.
  template <class F>
  void resolve(const char* symbol, F& entry) const {
    if (!find(symbol, entry)) panic_missing(symbol);
  }

  // Fills every slot of `table` in its order; false at the first symbol the
  // library lacks (the slots before it are filled, the rest left as they are).
  template <class Api>
  bool find_all(std::span<const SymbolSlot<std::type_identity_t<Api>>> table, Api& api) const {
    for (const auto& slot : table) {
      void* address = find_symbol(slot.symbol);
      if (address == nullptr) return false;
      slot.store(api, address);
    }
    return true;
  }

  // The same; a missing entry point is a panic naming library and symbol.
  template <class Api>
  void resolve_all(std::span<const SymbolSlot<std::type_identity_t<Api>>> table, Api& api) const {
    for (const auto& slot : table) {
      void* address = find_symbol(slot.symbol);
      if (address == nullptr) panic_missing(slot.symbol);
      slot.store(api, address);
    }
  }

  [[nodiscard]] const char* soname() const { return soname_; }

 private:
  SharedLibrary(const char* soname, void* handle) : soname_(soname), handle_(handle) {}
  [[nodiscard]] void* find_symbol(const char* symbol) const;
  [[noreturn]] void panic_missing(const char* symbol) const;

  const char* soname_;
  void* handle_;
};

}  // namespace qz
