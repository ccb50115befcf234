/*
 * Checks that a file preview is typed by its name, capped at 20 MiB and refused for paths it must
 * not read. The fixture owns two temporary folders, one for ordinary files and one standing for
 * the application's own data, and passes the second to the readers as a refused folder.
 * read_preview_bytes and describe_preview_file share the path checks tested here, but only the
 * first applies the size limit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "git/expert/file_preview.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::HasError;
using testing::IsOk;

TEST(PreviewMimeType, ByTheLastExtensionLowerCased) {
  // Only the text after the last dot counts, so "archive.tar.gz" is looked up as "gz" and gets the
  // generic type. A leading dot alone (".gitignore") or a final one ("trailing.") gives no usable
  // extension either.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"photo.JPG", "image/jpeg", true},
      {"archive.tar.gz", "application/octet-stream", false},
      {"Makefile", "application/octet-stream", false},
      {".gitignore", "application/octet-stream", false},
      {"trailing.", "application/octet-stream", false},
      {"component.jsx", "text/typescript", false},
      {"notes.Markdown", "text/plain", false},
      {"icon.svg", "image/svg+xml", true},
      {"data.yml", "text/yaml", false},
  };
  for (const auto& [name, mime, image] : cases) {
    const PreviewMimeType type = preview_mime_type(name);
    EXPECT_EQ(type.mime_type, mime) << name;
    EXPECT_EQ(type.is_image, image) << name;
  }
}

class FilePreview : public ::testing::Test {
 protected:
  // resize_file sets the exact length without writing the content, which keeps the 20 MiB cases
  // cheap; the added bytes read as zero.
  std::string make_file(const std::string& name, std::uint64_t size) {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
    return path.string();
  }

  qz::testing::ScopedTempDir dir_;
  qz::testing::ScopedTempDir app_data_;
  // Built from app_data_.path(), so it has to stay declared after app_data_.
  RefusedPreviewFolders refused_{app_data_.path()};
};

TEST_F(FilePreview, ReadsUpToTheLimitAndRefusesOneByteMore) {
  const std::string exact = make_file("exact.bin", kFilePreviewSizeLimit);
  auto bytes = read_preview_bytes(exact, refused_);
  ASSERT_THAT(bytes, IsOk());
  // The size is spelled out (20 * 1024 * 1024) so that a changed constant fails here instead of
  // moving the test along with it.
  EXPECT_EQ(bytes->size(), 20'971'520u);

  const std::string over = make_file("over.png", kFilePreviewSizeLimit + 1);
  EXPECT_THAT(read_preview_bytes(over, refused_), HasError("File too large for preview"));
  // Describing does not apply the read limit: the file one byte too long still gets its real size
  // and image type.
  auto info = describe_preview_file(over, refused_);
  ASSERT_THAT(info, IsOk());
  EXPECT_EQ(*info, (FilePreviewInfo{over, "over.png", 20'971'521u, "image/png", true}));

  const std::string empty = make_file("empty.txt", 0);
  EXPECT_THAT(read_preview_bytes(empty, refused_), testing::HasValue(std::vector<std::uint8_t>{}));
  // The explicit length 3 keeps the zero byte, where a plain literal would end after "a". The
  // bytes must come back unchanged, including 0xff, which is not valid UTF-8.
  qz::testing::write_text_file(dir_.path() / "small.txt", std::string("a\0\xff", 3));
  EXPECT_THAT(read_preview_bytes((dir_.path() / "small.txt").string(), refused_),
              testing::HasValue(std::vector<std::uint8_t>{'a', 0, 0xff}));
}

// A FIFO would block a plain open or read: it answers an error at once.
TEST_F(FilePreview, RefusesWhatIsNotARegularFileAtOnce) {
  const auto fifo = dir_.path() / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(read_preview_bytes(fifo.string(), refused_), HasError("Only regular files can be previewed."));
  EXPECT_THAT(describe_preview_file(fifo.string(), refused_), HasError("Only regular files can be previewed."));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(FilePreview, RefusesMissingRelativeAndApplicationFiles) {
  const std::string missing = (dir_.path() / "nothing.txt").string();
  EXPECT_THAT(describe_preview_file(missing, refused_), HasError("File not found: " + missing));
  EXPECT_THAT(read_preview_bytes("relative.txt", refused_), HasError("File preview needs an absolute file path."));

  const std::string refusal = "Files of the application's own folders cannot be previewed.";
  qz::testing::write_text_file(app_data_.path() / "shell-bridge.json", "{\"token\":\"secret\"}");
  EXPECT_THAT(read_preview_bytes((app_data_.path() / "shell-bridge.json").string(), refused_), HasError(refusal));
  // Neither a link to it nor a path climbing back into the folder gets around it.
  std::filesystem::create_symlink(app_data_.path() / "shell-bridge.json", dir_.path() / "innocent.txt");
  EXPECT_THAT(read_preview_bytes((dir_.path() / "innocent.txt").string(), refused_), HasError(refusal));
  // This climbs out of dir_ and down into app_data_, which works because the two temporary folders
  // are siblings. Comparing the path text alone would not see that it ends in the refused folder.
  const auto climbing = dir_.path() / ".." / app_data_.path().filename() / "shell-bridge.json";
  EXPECT_THAT(describe_preview_file(climbing.string(), refused_), HasError(refusal));
}

}  // namespace
}  // namespace qz::git
