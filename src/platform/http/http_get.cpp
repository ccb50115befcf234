/*
 * Performs one blocking HTTP request with a libcurl easy handle on the calling thread.
 * http_get_exchange checks the headers, sets the options, gathers the body through a size-limited
 * callback and sorts a failure into the stage it reached. http_get is the same call with the
 * failure cut down to its text, and http_client_ready only loads the library.
 */
#include "platform/http/http_get.hpp"

#include "platform/http/curl_api_internal.hpp"
#include "platform/http/header_checks.hpp"

namespace qz::http {

namespace http_get_detail {

using detail::CurlApi;
using detail::load_curl;

struct BodySink {
  std::string* body;
  std::size_t limit;
};

std::size_t append_http_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* sink = static_cast<BodySink*>(target);
  const std::size_t bytes = size * count;
  // With a limit of 10 and 8 bytes held, a piece of 5 is refused and the whole request fails, with
  // no shortened body handed back; exactly 10 bytes pass. Any return other than `bytes` makes
  // libcurl stop with a write error.
  if (sink->body->size() + bytes > sink->limit) return 0;  // makes the transfer fail
  sink->body->append(data, bytes);
  return bytes;
}

}  // namespace http_get_detail

Result<HttpResponse, HttpGetFailure> http_get_exchange(const HttpGetRequest& request) {
  using namespace http_get_detail;
  using Stage = HttpGetFailure::Stage;
  std::string failure;
  const CurlApi* curl = load_curl(failure);
  if (curl == nullptr) return fail(HttpGetFailure{Stage::kBuild, std::move(failure)});
  for (const auto& header : request.headers) {
    if (has_line_break_or_nul(header)) {
      const bool line_break = header.find_first_of("\r\n") != std::string::npos;
      return fail(HttpGetFailure{Stage::kBuild, line_break ? "a request header holds a line break"
                                                           : "a request header holds a NUL character"});
    }
  }
  // The handle and the header list are raw resources from here on, so every return before the
  // clean-up below has to free both.
  CURL* handle = curl->easy_init();
  if (handle == nullptr) return fail(HttpGetFailure{Stage::kBuild, "libcurl could not create a request"});
  curl_slist* headers = nullptr;
  for (const auto& header : request.headers) {
    curl_slist* grown = curl->slist_append(headers, header.c_str());
    if (grown == nullptr) {
      curl->slist_free_all(headers);
      curl->easy_cleanup(handle);
      return fail(HttpGetFailure{Stage::kBuild, "libcurl could not add a request header"});
    }
    headers = grown;
  }
  HttpResponse response;
  BodySink sink{&response.body, request.max_body_bytes};
  curl->easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl->easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  curl->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  // Applies to redirect targets only. With the defaults a first request may use http, but a
  // redirect may lead only to https.
  curl->easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str());
  if (headers != nullptr) curl->easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  if (request.form_body) {
    curl->easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.form_body->size()));
    // libcurl keeps this pointer without copying. That holds because `request` outlives the
    // blocking easy_perform below.
    curl->easy_setopt(handle, CURLOPT_POSTFIELDS, request.form_body->c_str());
  }
  if (request.basic_auth) {
    curl->easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl->easy_setopt(handle, CURLOPT_USERNAME, request.basic_auth->user.c_str());
    curl->easy_setopt(handle, CURLOPT_PASSWORD, request.basic_auth->password.c_str());
  }
  curl->easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_http_body);
  curl->easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  const CURLcode result = curl->easy_perform(handle);
  // The status lives in the handle, so it is read before the clean-up. It stays 0 when no status
  // line arrived.
  curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  curl->easy_cleanup(handle);
  // Freed after the handle, which refers to the list without owning it.
  curl->slist_free_all(headers);
  if (result == CURLE_OK) return response;
  // A time-out while connecting leaves the status 0 and counts as kSend; a 200 whose body passes
  // the limit counts as kBody.
  Stage stage = response.status != 0 ? Stage::kBody : Stage::kSend;
  // These codes mean libcurl refused the URL, scheme or an argument, so they override the guess
  // from the status, even if an earlier answer in a redirect chain had set one.
  if (result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_BAD_FUNCTION_ARGUMENT) {
    stage = Stage::kBuild;
  }
  return fail(HttpGetFailure{stage, curl->easy_strerror(result), result == CURLE_OPERATION_TIMEDOUT});
}

Result<void, std::string> http_client_ready() {
  std::string failure;
  if (detail::load_curl(failure) == nullptr) return fail(std::move(failure));
  return {};
}

Result<HttpResponse, std::string> http_get(const HttpGetRequest& request) {
  auto response = http_get_exchange(request);
  if (!response) return fail(std::move(response.error().text));
  return std::move(*response);
}

}  // namespace qz::http
