#pragma once
// The repository the git and worktree benchmarks measure: 5,000 small files
// (or as many as asked) in folders of 100 ("d<k>/f<i>.txt"), committed once
// on "main", in a fresh folder under the system temp folder.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace qz::bench {

inline constexpr int kSeededFileCount = 5'000;

// A new empty folder "<temp>/<prefix>-XXXXXX".
inline std::filesystem::path make_bench_folder(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// The path of seeded file `index` below `repository`.
inline std::filesystem::path seeded_file(const std::filesystem::path& repository, int index) {
  return repository / ("d" + std::to_string(index / 100)) / ("f" + std::to_string(index) + ".txt");
}

// Runs a shell command line in `folder`, its output discarded.
inline void run_in(const std::filesystem::path& folder, const std::string& command) {
  std::system(("cd '" + folder.string() + "' && " + command + " >/dev/null 2>&1").c_str());
}

// Writes the files into `repository` (created when missing) and commits them.
inline void seed_repository(const std::filesystem::path& repository, int file_count = kSeededFileCount) {
  for (int i = 0; i < file_count; ++i) {
    const auto file = seeded_file(repository, i);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "line " << i << "\n";
  }
  // No automatic gc: the seed's loose objects would start a detached one
  // that runs beside the measurements and deletes files under the clean-up.
  run_in(repository,
         "git init -q -b main && git config gc.auto 0 && git config maintenance.auto false && git add -A && "
         "git -c user.name=b -c user.email=b@b commit -q -m seed");
}

// Rewrites 100 of the seeded files, spread evenly, with `text`.
inline void modify_hundred_files(const std::filesystem::path& repository, const std::string& text,
                                 int file_count = kSeededFileCount) {
  for (int i = 0; i < file_count; i += file_count / 100) std::ofstream(seeded_file(repository, i)) << text << "\n";
}

}  // namespace qz::bench
