/*
 * Turns an HTTP status code into the text shown in error messages, by looking up its reason phrase
 * in a fixed table and falling back to a placeholder when the table has none.
 */
#include "model_client/status_display.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace qz::model_client {

namespace {

// The registered codes and their phrases (RFC 9110 and its companions).
constexpr auto kReasonPhrases = std::to_array<std::pair<std::uint16_t, std::string_view>>({
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {103, "Early Hints"},
    {425, "Too Early"},
});

}  // namespace

// Scans the table from the front and takes the first match. The rows are not fully sorted, since
// 103 and 425 stand at the end, so a binary search could miss codes. The phrase returned is a view
// of a string literal and stays valid for the whole run.
std::optional<std::string_view> standard_reason_phrase(std::uint16_t status) {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == status) return phrase;
  }
  // Gaps between listed codes end here too, such as 306 or 419.
  return std::nullopt;
}

// Gives text for any number: 404 becomes "404 Not Found", and 599 or 0 gets the placeholder after
// the code.
std::string status_display(std::uint16_t status) {
  return fmt::format("{} {}", status, standard_reason_phrase(status).value_or("<unknown status code>"));
}

}  // namespace qz::model_client
