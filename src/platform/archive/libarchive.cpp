/*
 * Fills a table of libarchive function pointers on first use and hands out the same table from
 * then on. The symbol list ties each pointer member to its C name, the loader opens the library
 * and resolves the whole list in one pass, and the accessor keeps the result in a static.
 */
#include "platform/archive/libarchive.hpp"

#include "core/shared_library.hpp"

namespace qz::archive {
namespace {

// The member's type comes from the libarchive headers, but the name is a plain string that the
// compiler cannot match against it, so a row with the wrong name would call through the wrong
// signature. A member added to LibArchive without a row here stays null.
constexpr SymbolSlot<LibArchive> kLibArchiveEntryPoints[] = {
    symbol_slot<&LibArchive::read_new>("archive_read_new"),
    symbol_slot<&LibArchive::read_support_zip_seekable>("archive_read_support_format_zip_seekable"),
    symbol_slot<&LibArchive::read_open_fd>("archive_read_open_fd"),
    symbol_slot<&LibArchive::read_next_header>("archive_read_next_header"),
    symbol_slot<&LibArchive::read_data>("archive_read_data"),
    symbol_slot<&LibArchive::read_free>("archive_read_free"),
    symbol_slot<&LibArchive::format_name>("archive_format_name"),
    symbol_slot<&LibArchive::write_new>("archive_write_new"),
    symbol_slot<&LibArchive::write_set_format_zip>("archive_write_set_format_zip"),
    symbol_slot<&LibArchive::write_set_options>("archive_write_set_options"),
    symbol_slot<&LibArchive::write_zip_deflate>("archive_write_zip_set_compression_deflate"),
    symbol_slot<&LibArchive::write_zip_store>("archive_write_zip_set_compression_store"),
    symbol_slot<&LibArchive::write_open_fd>("archive_write_open_fd"),
    symbol_slot<&LibArchive::write_header>("archive_write_header"),
    symbol_slot<&LibArchive::write_data>("archive_write_data"),
    symbol_slot<&LibArchive::write_finish_entry>("archive_write_finish_entry"),
    symbol_slot<&LibArchive::write_close>("archive_write_close"),
    symbol_slot<&LibArchive::write_free>("archive_write_free"),
    symbol_slot<&LibArchive::entry_new>("archive_entry_new"),
    symbol_slot<&LibArchive::entry_free>("archive_entry_free"),
    symbol_slot<&LibArchive::entry_pathname_utf8>("archive_entry_pathname_utf8"),
    symbol_slot<&LibArchive::entry_pathname>("archive_entry_pathname"),
    symbol_slot<&LibArchive::entry_filetype>("archive_entry_filetype"),
    symbol_slot<&LibArchive::entry_set_pathname_utf8>("archive_entry_set_pathname_utf8"),
    symbol_slot<&LibArchive::entry_set_filetype>("archive_entry_set_filetype"),
    symbol_slot<&LibArchive::entry_set_perm>("archive_entry_set_perm"),
    symbol_slot<&LibArchive::entry_set_size>("archive_entry_set_size"),
    symbol_slot<&LibArchive::entry_set_mtime>("archive_entry_set_mtime"),
    symbol_slot<&LibArchive::error_string>("archive_error_string"),
};

LibArchive load_libarchive() {
  // The versioned name pins the library's binary interface, which has to agree with the headers
  // the pointer types are taken from.
  const auto library = SharedLibrary::open_or_panic("libarchive.so.13");
  LibArchive api;
  library.resolve_all(kLibArchiveEntryPoints, api);
  return api;
}

}  // namespace

const LibArchive& libarchive() {
  // The language runs this initializer once, and threads arriving meanwhile wait for it to finish.
  static const LibArchive api = load_libarchive();
  return api;
}

}  // namespace qz::archive
