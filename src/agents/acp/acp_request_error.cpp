/*
 * Converts the shared client's failures into the ACP error variant and renders that variant as the
 * text callers embed in their messages. The time-out text relies on the duration formatter, which
 * uses integer arithmetic alone, so no rounding creeps in.
 */
#include "agents/acp/acp_request_error.hpp"

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/overload.hpp"

namespace qz::agents::acp {

std::string compact_duration_text(std::chrono::nanoseconds duration) {
  struct Unit {
    std::int64_t nanos;
    const char* name;
  };
  constexpr Unit kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "\xC2\xB5s"}, {1, "ns"}};
  // A negative duration counts as zero.
  const std::int64_t total = duration.count() < 0 ? 0 : duration.count();
  for (const Unit& unit : kUnits) {
    // Units run from largest to smallest, and the nanosecond row takes whatever the others skip,
    // zero included.
    if (total < unit.nanos && unit.nanos != 1) continue;
    std::string text = std::to_string(total / unit.nanos);
    std::int64_t fraction = total % unit.nanos;
    if (fraction != 0) {
      std::string digits = std::to_string(fraction);
      // The remainder loses its leading zeros as a number, so they are put back before the
      // trailing ones go: 1,050,000,000 ns leaves 50000000, padded to 050000000 and trimmed to 05,
      // giving "1.05s" and not "1.5s".
      digits.insert(0, std::to_string(unit.nanos).size() - 1 - digits.size(), '0');
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      text += "." + digits;
    }
    return text + unit.name;
  }
  return "0ns";
}

// Without a catch-all here, a new alternative in the variant fails to compile until it gets a
// text.
std::string display_text(const AcpRequestError& error) {
  return std::visit(
      Overload{[](const acp_request_error::Rpc& rpc) {
                 std::string text = fmt::format("rpc error {}: {}", rpc.code, rpc.message);
                 if (rpc.data) text += fmt::format(" (data: {})", json::to_string(*rpc.data));
                 return text;
               },
               [](const acp_request_error::TransportClosed&) { return std::string("transport closed before send"); },
               [](const acp_request_error::Cancelled&) { return std::string("request was cancelled"); },
               [](const acp_request_error::TimedOut& timed_out) {
                 return fmt::format("{} timed out after {}", timed_out.method, compact_duration_text(timed_out.after));
               }},
      error);
}

// The generic last case would also absorb a kind newly added to the shared client, without a
// compile error. TimedOut is never produced here.
AcpRequestError acp_request_error_from(const RpcRequestError& error) {
  return std::visit(Overload{[](const rpc_request_error::Rpc& rpc) -> AcpRequestError {
                               return acp_request_error::Rpc{static_cast<std::int32_t>(rpc.code), rpc.message,
                                                             rpc.data};
                             },
                             [](const rpc_request_error::Closed&) -> AcpRequestError {
                               return acp_request_error::TransportClosed{};
                             },
                             [](const auto&) -> AcpRequestError { return acp_request_error::Cancelled{}; }},
                    error);
}

}  // namespace qz::agents::acp
