/*
 * Turns a project path into a keyed hash and a moment into an ISO week label. The key is read from
 * the data folder, or made and stored there when there is none to read. The hash normalises the
 * path before keying it, so two spellings of a folder agree, but only under the same key: once the
 * key file is lost, new hashes no longer match the stored ones.
 */
#include "terminal/loops/loop_metrics_identity.hpp"

#include <chrono>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/io_error.hpp"
#include "platform/crypto/libcrypto.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::terminal {
namespace loop_metrics_identity_detail {

constexpr std::size_t kNewKeyBytes = 32;

// Pads each byte to two digits, so 0x0a gives "0a" and the text is twice as long as the input.
std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) fmt::format_to(std::back_inserter(text), "{:02x}", bytes[i]);
  return text;
}

}  // namespace loop_metrics_identity_detail

Result<std::string, std::string> read_or_create_loop_metrics_key(const std::filesystem::path& data_dir) {
  namespace d = loop_metrics_identity_detail;
  const std::filesystem::path key_path = data_dir / kLoopMetricsKeyFileName;
  // A key that cannot be read (missing, a folder, an I/O error) is made
  // anew; writing it then reports why the place cannot hold one.
  if (auto existing = fs::read_file(key_path); existing.has_value() && !existing->empty()) return *existing;

  std::string key(d::kNewKeyBytes, '\0');
  // Anything but 1 means failure, and the buffer, still filled with zeros from its construction,
  // must not be used as a key.
  if (crypto::libcrypto().rand_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    return fail(std::string("loop-metrics key write: the random generator failed"));
  }
  if (auto made = fs::create_private_dirs(data_dir); !made.has_value()) {
    return fail("loop-metrics key dir: " + made.error().io.display());
  }
  // The key is handed out only once it is on disk. Hashes made with an unsaved key could not be
  // matched by the next call, which would make another one.
  auto written = fs::write_file_atomically(key_path, key, 0600);
  if (!written.has_value()) return fail("loop-metrics key write: " + written.error().io.display());
  return key;
}

// Backslashes are turned first, so that a trailing one is trimmed as a slash: "C:\Work\App\"
// becomes "c:/work/app". Bytes outside ASCII stay as they are, so accented letters that differ in
// case give different hashes.
std::string normalize_project_path_for_hash(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.size() > 1) {
    while (!text.empty() && text.back() == '/') text.pop_back();
  }
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string hash_project_id(std::string_view key, std::string_view trimmed_path) {
  const std::string message = normalize_project_path_for_hash(trimmed_path);
  const auto& api = crypto::libcrypto();
  // 32 bytes is the full length of a SHA-256 digest.
  unsigned char digest[32];
  unsigned int length = 0;
  // HMAC replaces a key longer than the block by its digest, as RFC 2104 asks.
  api.hmac(api.sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return loop_metrics_identity_detail::hex(digest, length);
}

// Works on the UTC day. For Friday 1 January 2027 the week's Thursday is 31 December 2026, so the
// year is 2026; that Thursday lies 364 days after 1 January, 364 / 7 + 1 = 53, and the label is
// "2026-W53".
std::string iso_week_label(time::TimePoint at) {
  using namespace std::chrono;
  const sys_days day = floor<days>(at);
  // The ISO year is the year of the week's Thursday.
  const weekday wd{day};
  const int monday_based = static_cast<int>(wd.iso_encoding()) - 1;  // Monday 0 .. Sunday 6
  const sys_days thursday = day - days(monday_based) + days(3);
  const year iso_year = year_month_day{thursday}.year();
  const sys_days first_thursday_year_start = sys_days{iso_year / January / 1};
  const int week = static_cast<int>((thursday - first_thursday_year_start).count() / 7) + 1;
  return fmt::format("{}-W{:02}", static_cast<int>(iso_year), week);
}

}  // namespace qz::terminal
