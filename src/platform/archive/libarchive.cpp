#include "platform/archive/libarchive.hpp"

#include "core/shared_library.hpp"

namespace qz::archive {
namespace {

LibArchive load_libarchive() {
  const auto library = SharedLibrary::open_or_panic("libarchive.so.13");
  LibArchive api;
  library.resolve("archive_read_new", api.read_new);
  library.resolve("archive_read_support_format_zip_seekable", api.read_support_zip_seekable);
  library.resolve("archive_read_open_fd", api.read_open_fd);
  library.resolve("archive_read_next_header", api.read_next_header);
  library.resolve("archive_read_data", api.read_data);
  library.resolve("archive_read_free", api.read_free);
  library.resolve("archive_format_name", api.format_name);
  library.resolve("archive_write_new", api.write_new);
  library.resolve("archive_write_set_format_zip", api.write_set_format_zip);
  library.resolve("archive_write_set_options", api.write_set_options);
  library.resolve("archive_write_zip_set_compression_deflate", api.write_zip_deflate);
  library.resolve("archive_write_zip_set_compression_store", api.write_zip_store);
  library.resolve("archive_write_open_fd", api.write_open_fd);
  library.resolve("archive_write_header", api.write_header);
  library.resolve("archive_write_data", api.write_data);
  library.resolve("archive_write_finish_entry", api.write_finish_entry);
  library.resolve("archive_write_close", api.write_close);
  library.resolve("archive_write_free", api.write_free);
  library.resolve("archive_entry_new", api.entry_new);
  library.resolve("archive_entry_free", api.entry_free);
  library.resolve("archive_entry_pathname_utf8", api.entry_pathname_utf8);
  library.resolve("archive_entry_pathname", api.entry_pathname);
  library.resolve("archive_entry_filetype", api.entry_filetype);
  library.resolve("archive_entry_set_pathname_utf8", api.entry_set_pathname_utf8);
  library.resolve("archive_entry_set_filetype", api.entry_set_filetype);
  library.resolve("archive_entry_set_perm", api.entry_set_perm);
  library.resolve("archive_entry_set_size", api.entry_set_size);
  library.resolve("archive_entry_set_mtime", api.entry_set_mtime);
  library.resolve("archive_error_string", api.error_string);
  return api;
}

}  // namespace

const LibArchive& libarchive() {
  static const LibArchive api = load_libarchive();
  return api;
}

}  // namespace qz::archive
