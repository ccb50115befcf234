/*
 * Loads libcurl at run time and fills one process-wide table of its functions. The first call to
 * load_curl does the work and later calls return the same outcome. A caller gets either the
 * complete, initialised table or null with a reason.
 */
#include <mutex>

#include "core/shared_library.hpp"
#include "platform/crypto/libcrypto.hpp"
#include "platform/http/curl_api_internal.hpp"

namespace qz::http::detail {

namespace {

// Pairs each CurlApi member with the symbol that fills it. A member added to the struct needs an
// entry here too, or it stays null although loading succeeds.
constexpr SymbolSlot<CurlApi> kCurlEntryPoints[] = {
    symbol_slot<&CurlApi::global_init>("curl_global_init"),
    symbol_slot<&CurlApi::easy_init>("curl_easy_init"),
    symbol_slot<&CurlApi::easy_setopt>("curl_easy_setopt"),
    symbol_slot<&CurlApi::easy_perform>("curl_easy_perform"),
    symbol_slot<&CurlApi::easy_getinfo>("curl_easy_getinfo"),
    symbol_slot<&CurlApi::easy_cleanup>("curl_easy_cleanup"),
    symbol_slot<&CurlApi::easy_strerror>("curl_easy_strerror"),
    symbol_slot<&CurlApi::easy_pause>("curl_easy_pause"),
    symbol_slot<&CurlApi::slist_append>("curl_slist_append"),
    symbol_slot<&CurlApi::slist_free_all>("curl_slist_free_all"),
    symbol_slot<&CurlApi::multi_init>("curl_multi_init"),
    symbol_slot<&CurlApi::multi_add_handle>("curl_multi_add_handle"),
    symbol_slot<&CurlApi::multi_remove_handle>("curl_multi_remove_handle"),
    symbol_slot<&CurlApi::multi_perform>("curl_multi_perform"),
    symbol_slot<&CurlApi::multi_poll>("curl_multi_poll"),
    symbol_slot<&CurlApi::multi_wakeup>("curl_multi_wakeup"),
    symbol_slot<&CurlApi::multi_info_read>("curl_multi_info_read"),
};

}  // namespace

// Never unloaded: its global state outlives every request.
const CurlApi* load_curl(std::string& failure) {
  static std::once_flag loaded;
  static CurlApi api;
  static const CurlApi* ready = nullptr;
  static std::string load_failure;
  // One attempt per process: concurrent first callers wait for it, and a failure is final, because
  // returning from the lambda still counts as done.
  std::call_once(loaded, [] {
    // libcrypto is set up first, so that libcurl's TLS does not choose
    // OpenSSL's clean-up at exit (see libcrypto()).
    (void)crypto::libcrypto();
    auto library = SharedLibrary::open("libcurl.so.4");
    if (!library.has_value()) {
      load_failure = library.error();
      return;
    }
    const bool complete = library->find_all(kCurlEntryPoints, api);
    if (!complete) {
      load_failure = "libcurl.so.4 lacks an entry point";
      return;
    }
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      load_failure = "libcurl could not be initialised";
      return;
    }
    // Set last, after every symbol was found and the global set-up succeeded, so a non-null result
    // means the table can be used.
    ready = &api;
  });
  // The stored reason is copied for each caller, not just the one that ran the load.
  if (ready == nullptr) failure = load_failure;
  return ready;
}

}  // namespace qz::http::detail
