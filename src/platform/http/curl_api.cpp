#include <mutex>

#include "core/shared_library.hpp"
#include "platform/crypto/libcrypto.hpp"
#include "platform/http/curl_api_internal.hpp"

namespace qz::http::detail {

// Never unloaded: its global state outlives every request.
const CurlApi* load_curl(std::string& failure) {
  static std::once_flag loaded;
  static CurlApi api;
  static const CurlApi* ready = nullptr;
  static std::string load_failure;
  std::call_once(loaded, [] {
    // libcrypto is set up first, so that libcurl's TLS does not choose
    // OpenSSL's clean-up at exit (see libcrypto()).
    (void)crypto::libcrypto();
    auto library = SharedLibrary::open("libcurl.so.4");
    if (!library.has_value()) {
      load_failure = library.error();
      return;
    }
    const bool complete =
        library->find("curl_global_init", api.global_init) && library->find("curl_easy_init", api.easy_init) &&
        library->find("curl_easy_setopt", api.easy_setopt) && library->find("curl_easy_perform", api.easy_perform) &&
        library->find("curl_easy_getinfo", api.easy_getinfo) && library->find("curl_easy_cleanup", api.easy_cleanup) &&
        library->find("curl_easy_strerror", api.easy_strerror) && library->find("curl_easy_pause", api.easy_pause) &&
        library->find("curl_slist_append", api.slist_append) &&
        library->find("curl_slist_free_all", api.slist_free_all) && library->find("curl_multi_init", api.multi_init) &&
        library->find("curl_multi_add_handle", api.multi_add_handle) &&
        library->find("curl_multi_remove_handle", api.multi_remove_handle) &&
        library->find("curl_multi_perform", api.multi_perform) && library->find("curl_multi_poll", api.multi_poll) &&
        library->find("curl_multi_wakeup", api.multi_wakeup) &&
        library->find("curl_multi_info_read", api.multi_info_read);
    if (!complete) {
      load_failure = "libcurl.so.4 lacks an entry point";
      return;
    }
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      load_failure = "libcurl could not be initialised";
      return;
    }
    ready = &api;
  });
  if (ready == nullptr) failure = load_failure;
  return ready;
}

}  // namespace qz::http::detail
