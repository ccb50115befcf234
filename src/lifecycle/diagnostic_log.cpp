/*
 * Turns a category and a text into one timestamped line at the end of that category's file. The
 * category becomes a file name, the folder is created if needed, a file that has grown too large
 * is renamed aside, and the line is built in memory before it is written. One entry point picks
 * the folder from the application paths, another takes the folder and clock from its caller, and a
 * third turns a failure into a warning. No state is kept between calls.
 */
#include "lifecycle/diagnostic_log.hpp"

#include <sys/stat.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/time/time_text.hpp"
#include "core/write_all.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::lifecycle {

namespace diagnostic_log_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::lifecycle";

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
std::size_t utf8_sequence_length(unsigned char lead) {
  // The high bits of the lead byte give the length: 0xC3 masked with 0xE0 is 0xC0, so two bytes. A
  // continuation byte such as 0x80 matches no mask and counts as one, so the caller's loop moves
  // forward on every pass.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

bool is_kept_category_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Line breaks become spaces, so one call writes one line; the rest of the
// text is the caller's, byte for byte.
void append_flattened_line(std::string& out, std::string_view line) {
  for (char c : line) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

}  // namespace diagnostic_log_detail

std::string clean_diagnostic_category(std::string_view category) {
  using namespace diagnostic_log_detail;
  std::string out;
  std::size_t i = 0;
  // The limit counts characters while `i` counts bytes. A two-byte "é" uses up one of the 32 and
  // yields a single "_".
  for (std::size_t chars = 0; i < category.size() && chars < kDiagnosticCategoryMaxChars; ++chars) {
    const auto lead = static_cast<unsigned char>(category[i]);
    // Without the clamp, a sequence cut off at the end of the text would move `i` past its size.
    const std::size_t length = std::min(utf8_sequence_length(lead), category.size() - i);
    // A "/" becomes "_", so "../x" turns into ".._x" and the name adds no path component to the
    // folder.
    out.push_back(length == 1 && is_kept_category_char(category[i]) ? category[i] : '_');
    i += length;
  }
  return out.empty() ? std::string("default") : out;
}

Result<void, std::string> write_diagnostic_log_line(const platform::AppPaths& paths, std::string_view category,
                                                    std::string_view line) {
  const std::filesystem::path folder = paths.diagnostic_log_dir();
  // Has to come before the call below, which creates the folder but does not check one that
  // already exists.
  if (paths.is_diagnostic_log_dir_shared()) {
    if (auto usable = fs::ensure_private_dir(folder, fs::LooseFolder::kRefuse); !usable.has_value()) {
      return fail(fmt::format("create_dir_all({}): {}", folder.string(), usable.error().io.display()));
    }
  }
  return write_diagnostic_log_line_in(folder, category, line, time::system_clock());
}

Result<void, std::string> write_diagnostic_log_line_in(const std::filesystem::path& folder, std::string_view category,
                                                       std::string_view line, const time::Clock& clock) {
  using namespace diagnostic_log_detail;
  const std::string cleaned = clean_diagnostic_category(category);
  if (auto created = fs::create_private_dirs(folder); !created.has_value()) {
    return fail(fmt::format("create_dir_all({}): {}", folder.string(), created.error().io.display()));
  }

  const std::filesystem::path file = folder / (cleaned + ".log");
  // Rotation is best effort: a failed rename leaves the write to the large file.
  struct stat info {};
  // lstat measures a link itself, not its target, and a missing file simply skips the rotation.
  // The size is tested before the append, so a file of exactly 1048576 bytes still takes one more
  // line. The rename replaces an earlier ".log.1".
  if (::lstat(file.c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > kDiagnosticLogRotateBytes) {
    ::rename(file.c_str(), (folder / (cleaned + ".log.1")).c_str());
  }

  auto fd = fs::open_for_append(file);
  if (!fd.has_value()) return fail(fmt::format("open({}): {}", file.string(), fd.error().io.display()));

  // The whole line is assembled first, so that time, text and line feed reach write_all as one
  // buffer.
  std::string text = time::rfc3339(clock.now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  text.push_back(' ');
  append_flattened_line(text, line);
  text.push_back('\n');

  auto written = write_all(fd->get(), text);
  if (!written.has_value()) return fail(fmt::format("write to {}: {}", file.string(), written.error().display()));
  return {};
}

void log_diagnostic_line(const platform::AppPaths& paths, std::string_view category, std::string_view line) {
  if (auto written = write_diagnostic_log_line(paths, category, line); !written.has_value()) {
    QZ_LOG_WARN(diagnostic_log_detail::kLogTarget, "[diagnostics] failed to write {}: {}", category, written.error());
  }
}

}  // namespace qz::lifecycle
