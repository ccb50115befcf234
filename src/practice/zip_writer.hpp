#pragma once
// A ZIP archive written entry by entry onto an open file: names as flagged
// UTF-8, each entry deflated (level 6) or stored. Shared by the document
// packages and the client export.

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct archive;

namespace qz::practice {

enum class ZipMethod { kDeflate, kStore };

class ZipWriter {
 public:
  // Starts an archive on `fd` (left open: the caller owns it). Fails with
  // the writer's text.
  static Result<ZipWriter, std::string> open(int fd);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  struct EntryError {
    bool at_header = false;  // the entry was refused before any byte was written
    std::string text;
  };
  // One file entry holding `data`, dated `modified`.
  Result<void, EntryError> add(const std::string& name, std::string_view data, ZipMethod method,
                               std::time_t modified);
  // Writes the central directory; the archive is complete only after this.
  Result<void, std::string> finish();

 private:
  struct Deleter {
    void operator()(struct ::archive* handle) const;
  };
  explicit ZipWriter(std::unique_ptr<struct ::archive, Deleter> handle) : handle_(std::move(handle)) {}
  std::unique_ptr<struct ::archive, Deleter> handle_;
};

}  // namespace qz::practice
