#pragma once
// The Render services an API key can see: one page of the services listing,
// for the key test and for matching services to a repository.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "platform/http/json_get.hpp"

namespace qz::monitor {

struct RenderService {
  std::string id;
  std::string name;
  std::optional<std::string> repo;
  std::optional<std::string> branch;
  std::optional<std::string> service_type;
  std::optional<std::string> url;
};

// GET <base>/v1/services?limit=100. Failures are "auth: …", "rate-limit: …",
// "network: …" or "parse: …", as the Render log source words them.
Result<std::vector<RenderService>, std::string> list_render_services(const std::string& api_key,
                                                                     std::string_view api_base,
                                                                     const http::JsonGetTransport& transport);

inline constexpr std::chrono::seconds kRenderLookupLimit{15};

// The listing, run as a job of its own on the blocking pool and waited for
// at most `limit`: past it
// "Render API timed out after 15s" (the listing runs on and its answer is
// dropped). Blocking.
Result<std::vector<RenderService>, std::string> list_render_services_within(
    std::string api_key, std::string api_base, std::shared_ptr<const http::JsonGetTransport> transport,
    std::chrono::milliseconds limit = kRenderLookupLimit);

}  // namespace qz::monitor

template <>
struct qz::json::RecordTraits<qz::monitor::RenderService> {
  using R = monitor::RenderService;
  static constexpr std::string_view name = "RenderService";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("name", &R::name), field("repo", &R::repo),
                      field("branch", &R::branch), field("serviceType", &R::service_type), field("url", &R::url));
};
