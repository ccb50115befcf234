/*
 * Wraps a libarchive ZIP writer in a movable owner and turns its status codes into results that
 * carry its error text. The order is open, then add once per entry, then finish; each entry's data
 * is passed whole, because its size goes into the header first.
 */
#include "practice/zip_writer.hpp"

#include "platform/archive/libarchive.hpp"

namespace qz::practice {
namespace {

// Copies the text into a string, so it outlives the handle. The null check is needed because a
// std::string must not be built from a null pointer.
std::string error_text(struct ::archive* handle) {
  const char* text = archive::libarchive().error_string(handle);
  return text != nullptr ? text : "unknown archive error";
}

struct EntryDeleter {
  void operator()(struct ::archive_entry* entry) const { archive::libarchive().entry_free(entry); }
};

}  // namespace

// Runs for a non-null handle only, so a moved-from writer frees nothing. Any error from closing is
// lost here, which is why finish reports it.
void ZipWriter::Deleter::operator()(struct ::archive* handle) const { archive::libarchive().write_free(handle); }

ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter, std::string> ZipWriter::open(int fd) {
  const auto& api = archive::libarchive();
  std::unique_ptr<struct ::archive, Deleter> handle(api.write_new());
  api.write_set_format_zip(handle.get());
  // Names are UTF-8 whatever the process locale, and flagged so.
  api.write_set_options(handle.get(), "zip:compression-level=6,zip:hdrcharset=UTF-8");
  if (api.write_open_fd(handle.get(), fd) != ARCHIVE_OK) return fail(error_text(handle.get()));
  return ZipWriter(std::move(handle));
}

Result<void, ZipWriter::EntryError> ZipWriter::add(const std::string& name, std::string_view data, ZipMethod method,
                                                   std::time_t modified) {
  const auto& api = archive::libarchive();
  std::unique_ptr<struct ::archive_entry, EntryDeleter> entry(api.entry_new());
  api.entry_set_pathname_utf8(entry.get(), name.c_str());
  api.entry_set_filetype(entry.get(), AE_IFREG);
  api.entry_set_perm(entry.get(), 0644);
  api.entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
  api.entry_set_mtime(entry.get(), modified, 0);
  // The method is a setting of the whole writer that applies to entries begun afterwards, so it is
  // set for every entry and before its header.
  if (method == ZipMethod::kStore) {
    api.write_zip_store(handle_.get());
  } else {
    api.write_zip_deflate(handle_.get());
  }
  if (api.write_header(handle_.get(), entry.get()) != ARCHIVE_OK) {
    return fail(EntryError{.at_header = true, .text = error_text(handle_.get())});
  }
  // A short count is a failure too: 5 bytes of data must return 5. Empty data skips the call, as
  // its pointer may be null.
  if (!data.empty() && api.write_data(handle_.get(), data.data(), data.size()) != static_cast<la_ssize_t>(data.size())) {
    return fail(EntryError{.at_header = false, .text = error_text(handle_.get())});
  }
  if (api.write_finish_entry(handle_.get()) != ARCHIVE_OK) {
    return fail(EntryError{.at_header = false, .text = error_text(handle_.get())});
  }
  return {};
}

Result<void, std::string> ZipWriter::finish() {
  if (archive::libarchive().write_close(handle_.get()) != ARCHIVE_OK) return fail(error_text(handle_.get()));
  return {};
}

}  // namespace qz::practice
