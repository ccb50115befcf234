/*
 * Creates files under randomly drawn names and deletes them through a guard. Creation first sweeps
 * leftovers of the same name pattern, then draws names until an exclusive create succeeds. The
 * returned struct closes its descriptor but does not delete the file, so callers pair it with a
 * RemoveOnExit.
 */
#include "git/index/exclusive_temp_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "platform/fs/abandoned_temporaries.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {
namespace exclusive_temp_file_detail {

constexpr std::string_view kNameAlphabet = fs::kLettersAndDigits;
constexpr std::size_t kNameCharacters = 6;
constexpr int kNameAttempts = 16;

std::string random_name_part() {
  std::array<unsigned char, kNameCharacters> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    // Only the name's uniqueness rests on this; O_EXCL keeps a guess harmless.
    const auto fallback = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr));
    // The shifts run from 0 to 25 in steps of 5, which stays below the 32 bits of the unsigned
    // value.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(fallback >> (i * 5));
  }
  std::string part;
  for (unsigned char byte : bytes) part += kNameAlphabet[byte % kNameAlphabet.size()];
  return part;
}

}  // namespace exclusive_temp_file_detail

Result<ExclusiveTempFile, fs::FileError> create_exclusive_temp_file(const std::filesystem::path& folder,
                                                                    std::string_view prefix, std::string_view suffix) {
  using namespace exclusive_temp_file_detail;
  // A folder that cannot be opened only skips the sweep; the create below then reports the error.
  if (const fs::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
    fs::remove_abandoned_temporaries_of(dir.get(), fs::DrawnName{prefix, kNameCharacters, kNameAlphabet, suffix});
  }
  std::filesystem::path path;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    path = folder / (std::string(prefix) + random_name_part() + std::string(suffix));
    auto opened = fs::open_no_follow(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (opened.has_value()) return ExclusiveTempFile{std::move(path), std::move(*opened)};
    // Only a name collision is worth another draw; other errors end the loop at once.
    if (opened.error().os_code() != EEXIST) return fail(std::move(opened).error());
  }
  return fail(fs::file_error_from_errno("cannot create", path, EEXIST));
}

// The result is ignored, since a destructor has no way to report it.
RemoveOnExit::~RemoveOnExit() { ::unlink(path_.c_str()); }

}  // namespace qz::git
