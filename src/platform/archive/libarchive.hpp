#pragma once
// The libarchive entry points of the ZIP packages the practice studio reads
// and writes (documents, templates, exports), resolved from the shared
// library at first use: nothing needs them before a document is opened, so
// the executable links nothing for them.
//
// Include only where the functions are called: it brings in the libarchive
// headers.

#include <archive.h>
#include <archive_entry.h>

namespace qz::archive {

struct LibArchive {
  // Reading.
  decltype(&archive_read_new) read_new = nullptr;
  decltype(&archive_read_support_format_zip_seekable) read_support_zip_seekable = nullptr;
  decltype(&archive_read_open_fd) read_open_fd = nullptr;
  decltype(&archive_read_next_header) read_next_header = nullptr;
  decltype(&archive_read_data) read_data = nullptr;
  decltype(&archive_read_free) read_free = nullptr;
  decltype(&archive_format_name) format_name = nullptr;
  // Writing.
  decltype(&archive_write_new) write_new = nullptr;
  decltype(&archive_write_set_format_zip) write_set_format_zip = nullptr;
  decltype(&archive_write_set_options) write_set_options = nullptr;
  decltype(&archive_write_zip_set_compression_deflate) write_zip_deflate = nullptr;
  decltype(&archive_write_zip_set_compression_store) write_zip_store = nullptr;
  decltype(&archive_write_open_fd) write_open_fd = nullptr;
  decltype(&archive_write_header) write_header = nullptr;
  decltype(&archive_write_data) write_data = nullptr;
  decltype(&archive_write_finish_entry) write_finish_entry = nullptr;
  decltype(&archive_write_close) write_close = nullptr;
  decltype(&archive_write_free) write_free = nullptr;
  // Entries and errors.
  decltype(&archive_entry_new) entry_new = nullptr;
  decltype(&archive_entry_free) entry_free = nullptr;
  decltype(&archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
  decltype(&archive_entry_pathname) entry_pathname = nullptr;
  decltype(&archive_entry_filetype) entry_filetype = nullptr;
  decltype(&archive_entry_set_pathname_utf8) entry_set_pathname_utf8 = nullptr;
  decltype(&archive_entry_set_filetype) entry_set_filetype = nullptr;
  decltype(&archive_entry_set_perm) entry_set_perm = nullptr;
  decltype(&archive_entry_set_size) entry_set_size = nullptr;
  decltype(&archive_entry_set_mtime) entry_set_mtime = nullptr;
  decltype(&archive_error_string) error_string = nullptr;
};

// The entry points, loaded once for the life of the process (thread-safe).
// libarchive is a dependency of the installation: a missing library or entry
// point is a panic naming it.
const LibArchive& libarchive();

}  // namespace qz::archive
