#pragma once
// What a write killed between its temporary and its rename leaves: the
// temporary ".{name}.{16 hex digits}.tmp" beside its target, a name no
// later write reuses (a long name cut so that the temporary fits a folder
// entry wherever the target does). Such a file is taken as abandoned once its last change
// is older than this process's start or than 300 s: a write still in flight,
// in this process or in another core writing the same folder, keeps its own.
// Blocking (files).

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qz::fs {

// The age past which a temporary of another process counts as abandoned
// (the ownership store's orphan age).
inline constexpr auto kAbandonedTemporaryAge = std::chrono::seconds(300);

// The name of a temporary of `target` drawn as `drawn`: "." + target + "."
// + 16 lowercase hex digits + ".tmp", with `target` cut at the start of a
// character where the whole would pass the 255 bytes of a folder entry
// (a target name of 234 to 255 bytes).
[[nodiscard]] std::string temporary_name_of(std::string_view target, std::uint64_t drawn);
// A number to draw a temporary's name from (random; the process and the
// time where no randomness is to be had).
[[nodiscard]] std::uint64_t draw_temporary_number();

// Whether `entry` is the name the atomic writers give a temporary of
// `target` (write_file_atomically, write_file_atomically_at without a
// naming): "." + target + "." + 16 lowercase hex digits + ".tmp".
[[nodiscard]] bool is_temporary_name_of(std::string_view entry, std::string_view target);
// The same for any target.
[[nodiscard]] bool is_temporary_name(std::string_view entry);

// A name drawn at random by a writer of temporaries: `prefix`, then `count`
// characters of `alphabet`, then `suffix`.
struct DrawnName {
  std::string_view prefix;
  std::size_t count = 0;
  std::string_view alphabet;
  std::string_view suffix;
};
inline constexpr std::string_view kLowercaseHexDigits = "0123456789abcdef";
inline constexpr std::string_view kLettersAndDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
[[nodiscard]] bool is_drawn_name(std::string_view entry, const DrawnName& form);
// A name of `form` with its characters drawn at random, each character of
// the alphabet (at most 64 of them) as likely as any other.
[[nodiscard]] std::string draw_name(const DrawnName& form);

// Whether a file of these times (lstat) counts as abandoned: last changed
// before this process started, or 300 s or more ago.
[[nodiscard]] bool is_abandoned_temporary(const struct stat& info);

// Removes the abandoned temporaries of `target` in the open folder `dir_fd`
// (regular files only; links and folders of that name stay). Failures are
// ignored: a temporary left now is removed by a later write.
void remove_abandoned_temporaries_of(int dir_fd, std::string_view target);
// The same for the temporaries of another writer's form; answers the names
// it removed.
std::vector<std::string> remove_abandoned_temporaries_of(int dir_fd, const DrawnName& form);

// Removes `path` when its name ends in ".tmp", as the name of every
// writer's temporary does (not only the form above: a writer may name its
// own), and it is a regular file that counts as abandoned; a link of that
// name stays, and so does what it points to. For a path a note of the core's
// names (noted_temporaries.hpp). Answers whether it removed the file.
bool remove_abandoned_temporary(const std::filesystem::path& path);

// Removes every abandoned temporary below `folder`, at any depth, without
// following links; answers the paths removed. For a folder only the core
// writes into (its data folder), at its start.
std::vector<std::filesystem::path> remove_abandoned_temporaries_below(const std::filesystem::path& folder);

}  // namespace qz::fs
