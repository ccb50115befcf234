#include "lifecycle/diagnostic_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/time/time_text.hpp"
#include "core/write_all.hpp"
#include "platform/dirs/app_dirs.hpp"

namespace qz::lifecycle {

namespace diagnostic_log_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::lifecycle";

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
std::size_t utf8_sequence_length(unsigned char lead) {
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

}  // namespace diagnostic_log_detail

std::string clean_diagnostic_category(std::string_view category) {
  using namespace diagnostic_log_detail;
  std::string out;
  std::size_t i = 0;
  for (std::size_t chars = 0; i < category.size() && chars < kDiagnosticCategoryMaxChars; ++chars) {
    const auto lead = static_cast<unsigned char>(category[i]);
    const std::size_t length = std::min(utf8_sequence_length(lead), category.size() - i);
    out.push_back(length == 1 && is_kept_category_char(category[i]) ? category[i] : '_');
    i += length;
  }
  return out.empty() ? std::string("default") : out;
}

std::filesystem::path diagnostic_log_dir() {
  if (auto state = platform::app_log_dir()) return *state / "logs";
  std::error_code ignored;
  auto temp = std::filesystem::temp_directory_path(ignored);
  if (temp.empty()) temp = "/tmp";
  return temp / "Quillarbor";
}

Result<void, std::string> write_diagnostic_log_line(std::string_view category, std::string_view line) {
  return write_diagnostic_log_line_in(diagnostic_log_dir(), category, line, time::system_clock());
}

Result<void, std::string> write_diagnostic_log_line_in(const std::filesystem::path& folder, std::string_view category,
                                                       std::string_view line, const time::Clock& clock) {
  const std::string cleaned = clean_diagnostic_category(category);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return fail(fmt::format("create_dir_all({}): {}", folder.string(), IoError::from_errno(error.value()).display()));
  }

  const std::filesystem::path file = folder / (cleaned + ".log");
  // Rotation is best effort: a failed rename leaves the write to the large file.
  if (const auto size = std::filesystem::file_size(file, error); !error && size > kDiagnosticLogRotateBytes) {
    std::filesystem::rename(file, folder / (cleaned + ".log.1"), error);
  }

  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("open({}): {}", file.string(), IoError::from_errno(errno).display()));

  std::string text = time::rfc3339(clock.now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  text.push_back(' ');
  for (char c : line) text.push_back(c == '\r' || c == '\n' ? ' ' : c);
  text.push_back('\n');

  auto written = write_all(fd, text);
  ::close(fd);
  if (!written.has_value()) return fail(fmt::format("write to {}: {}", file.string(), written.error().display()));
  return {};
}

void log_diagnostic_line(std::string_view category, std::string_view line) {
  if (auto written = write_diagnostic_log_line(category, line); !written.has_value()) {
    QZ_LOG_WARN(diagnostic_log_detail::kLogTarget, "[diagnostics] failed to write {}: {}", category, written.error());
  }
}

}  // namespace qz::lifecycle
