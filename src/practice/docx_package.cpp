/*
 * Reads a docx package into memory as a list of named parts and writes such a list back as a
 * package. Reading goes through libarchive and writing through the zip writer; the list keeps the
 * archive's order, and each part carries whether it was stored uncompressed, so a package that is
 * read and rewritten keeps that choice. It can also build a small package around one text. Both
 * ways of writing end in the same routine, which fills a temporary file and swaps it in only when
 * complete.
 */
#include "practice/docx_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>

#include "core/io_error.hpp"
#include "platform/archive/libarchive.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/unique_fd.hpp"
#include "practice/zip_writer.hpp"

namespace qz::practice {
namespace {

std::string errno_text(int error_number) { return IoError::from_errno(error_number).display(); }

// libarchive may have no message to give, and a std::string must not be built from a null pointer.
std::string archive_error(struct ::archive* handle) {
  const char* text = archive::libarchive().error_string(handle);
  return text != nullptr ? text : "unknown archive error";
}

// Lets each early return of the reader free its libarchive handle. The file descriptor is not
// closed by this; its own owner does that afterwards.
struct ReadArchiveDeleter {
  void operator()(struct ::archive* handle) const { archive::libarchive().read_free(handle); }
};


// libarchive does not recognise an archive of no entries (nothing but the
// end record), which the writer produces for an empty part list.
bool is_empty_zip(int fd) {
  char head[4];
  // Reads at a fixed offset, so it does not matter where libarchive left the file position. A file
  // shorter than four bytes is not an empty zip.
  return ::pread(fd, head, sizeof head, 0) == 4 && std::string_view(head, 4) == std::string_view("PK\x05\x06", 4);
}

// Some packages name their entries with backslashes; "word\document.xml" becomes
// "word/document.xml", the form the part names are compared in.
std::string with_slashes(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// libarchive names the compression of the entry just read in the format
// name ("ZIP 2.0 (uncompressed)", "ZIP 2.0 (deflation)", ...).
bool entry_is_stored(struct ::archive* handle) {
  const char* format = archive::libarchive().format_name(handle);
  // With no format name the entry counts as compressed, so it is deflated when written again.
  return format != nullptr && std::string_view(format).find("uncompressed") != std::string_view::npos;
}

// Writes the parts in list order with one common time stamp. It neither closes the descriptor nor
// removes a half-written file; on failure that is left to the caller. `target` serves only the
// messages, since the bytes go to a temporary.
StudioResult write_parts_into(int fd, const std::vector<DocxPart>& parts, const std::filesystem::path& target) {
  auto writer = ZipWriter::open(fd);
  if (!writer) return fail("Failed to finish docx " + target.string() + ": " + writer.error());
  const std::time_t now = std::time(nullptr);
  for (const auto& part : parts) {
    auto added = writer->add(part.name, part.data, part.stored ? ZipMethod::kStore : ZipMethod::kDeflate, now);
    if (!added && added.error().at_header) return fail("Failed to add " + part.name + " to docx: " + added.error().text);
    if (!added) return fail("Failed to write " + part.name + " in docx: " + added.error().text);
  }
  // A zip keeps its directory at the end, so the package counts as written only when this step
  // succeeds too.
  if (auto finished = writer->finish(); !finished) {
    return fail("Failed to finish docx " + target.string() + ": " + finished.error());
  }
  return {};
}

constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// The namespaces are compared as plain text by whatever opens the package and nothing is fetched
// from them, so they must stay exact to the character.
constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRelationshipIdNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kContentTypesNamespace = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view kPackageRelationshipsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// Puts line feeds between the texts and none after the last: "a" and "b" give "a\nb". The views
// may point into strings built inside the call's braces, because those live until the whole call
// expression ends; a list kept for later would not have that guarantee.
std::string lines(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (const auto text : texts) {
    if (!out.empty()) out += '\n';
    out += text;
  }
  return out;
}

// Adds the quotes only and escapes nothing, so it suits text that has no quotes of its own, such
// as the namespaces above.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The defaults go by file extension and the overrides by part name. A further part such as a
// second header needs an override of its own, or it would count as plain XML.
std::string content_types_part() {
  return lines({
      kXmlDeclaration,
      "<Types xmlns=" + quoted(kContentTypesNamespace) + ">",
      R"(  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)",
      R"(  <Default Extension="xml" ContentType="application/xml"/>)",
      R"(  <Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)",
      R"(  <Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>)",
      "</Types>",
  });
}

// The starting point for opening the package: it leads to the main document. Its target is
// relative to the package root, hence the "word/" in it.
std::string package_relationships_part() {
  return lines({
      kXmlDeclaration,
      "<Relationships xmlns=" + quoted(kPackageRelationshipsNamespace) + ">",
      R"(  <Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)",
      "</Relationships>",
  });
}

// The paragraph stands on the fourth line, as it is: nothing is escaped and
// its line feeds stay inside the one text element.
std::string document_part(std::string_view paragraph) {
  // The "rId1" of the header reference must match the id in the document's relationships part;
  // otherwise the header is not found.
  return lines({
      kXmlDeclaration,
      "<w:document xmlns:w=" + quoted(kWordNamespace) + " xmlns:r=" + quoted(kRelationshipIdNamespace) + ">",
      "  <w:body>",
      "    <w:p><w:r><w:t>" + std::string(paragraph) + "</w:t></w:r></w:p>",
      R"(    <w:sectPr><w:headerReference w:type="default" r:id="rId1"/></w:sectPr>)",
      "  </w:body>",
      "</w:document>",
  });
}

// Targets here are relative to the folder of the document part, so the header is named without
// "word/". The "rId1" does not clash with the one in the package relationships, as ids count only
// within their own part.
std::string document_relationships_part() {
  return lines({
      kXmlDeclaration,
      "<Relationships xmlns=" + quoted(kPackageRelationshipsNamespace) + ">",
      R"(  <Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>)",
      "</Relationships>",
  });
}

// The placeholder stands whole in one text element. Since headers count as text parts, a document
// generated from this package gets its date here.
std::string header_part() {
  return lines({
      kXmlDeclaration,
      "<w:hdr xmlns:w=" + quoted(kWordNamespace) + ">",
      "  <w:p><w:r><w:t>{{date}}</w:t></w:r></w:p>",
      "</w:hdr>",
  });
}

}  // namespace

// Gives all file parts with their data in memory, or an error; parts read before a failure are
// dropped. An empty zip gives an empty list.
StudioValue<std::vector<DocxPart>> read_docx_parts(const std::filesystem::path& path) {
  // Opened without waiting, so that a named pipe in place of a package is
  // refused rather than waited on for ever.
  fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return fail("Failed to open " + path.string() + ": " + errno_text(errno));
  struct ::stat opened {};
  // Asks about the descriptor already open, not the path, so the answer concerns the very file
  // that is read next.
  if (::fstat(file.get(), &opened) == 0 && (S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode) ||
                                            S_ISCHR(opened.st_mode) || S_ISBLK(opened.st_mode))) {
    return fail("Failed to open " + path.string() + ": Not a regular file");
  }
  const auto& api = archive::libarchive();
  std::unique_ptr<struct ::archive, ReadArchiveDeleter> reader(api.read_new());
  // Only zip is enabled, so other archive kinds are refused. The seekable reader works from the
  // directory at the end of the file.
  api.read_support_zip_seekable(reader.get());
  if (api.read_open_fd(reader.get(), file.get(), 64 * 1024) != ARCHIVE_OK) {
    // Looked at only after libarchive has refused the file, so a normal package never takes this
    // path.
    if (is_empty_zip(file.get())) return std::vector<DocxPart>();
    return fail("Failed to read docx " + path.string() + ": " + archive_error(reader.get()));
  }
  std::vector<DocxPart> parts;
  for (;;) {
    struct ::archive_entry* entry = nullptr;
    const int next = api.read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    // A warning still leaves a usable entry, so reading goes on; anything worse ends it.
    if (next != ARCHIVE_OK && next != ARCHIVE_WARN) {
      return fail("Failed to read docx entry: " + archive_error(reader.get()));
    }
    // The UTF-8 form whatever the process locale; the bytes as stored when
    // they convert to none.
    const char* stored_name = api.entry_pathname_utf8(entry);
    if (stored_name == nullptr) stored_name = api.entry_pathname(entry);
    const std::string name = stored_name != nullptr ? stored_name : "";
    // A folder may be marked by its type or just by a trailing slash of either kind. It carries no
    // data, so it does not become a part.
    if (name.ends_with('/') || name.ends_with('\\') || api.entry_filetype(entry) == AE_IFDIR) continue;
    // The compression must be asked for now, while this entry is the current one, as the format
    // name changes with each header.
    DocxPart part{.name = with_slashes(name), .data = {}, .stored = entry_is_stored(reader.get())};
    char buffer[64 * 1024];
    // Data comes in pieces of at most 64 KiB, so a part of 150,000 bytes takes at least three
    // reads. Zero marks the end of the entry and a negative count an error.
    for (;;) {
      const la_ssize_t read = api.read_data(reader.get(), buffer, sizeof buffer);
      if (read < 0) return fail("Failed to read docx entry " + name + ": " + archive_error(reader.get()));
      if (read == 0) break;
      part.data.append(buffer, static_cast<std::size_t>(read));
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// Decides which parts get placeholders filled: "word/document.xml", "word/header1.xml" and
// "word\footer2.xml" do, while "word/styles.xml" and "word/_rels/document.xml.rels" do not. Upper
// and lower case count as different.
bool is_docx_text_part(std::string_view name) {
  const std::string normal = with_slashes(std::string(name));
  if (normal == "word/document.xml") return true;
  return (normal.starts_with("word/header") || normal.starts_with("word/footer")) && normal.ends_with(".xml");
}

StudioResult write_docx_document(const std::filesystem::path& path, const std::vector<DocxPart>& parts) {
  // A bare file name has no parent, and there is no folder to create for it.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail("Failed to create " + path.parent_path().string() + ": " + error.message());
  }
  // A unique temporary beside the target, renamed over it: a reader sees the
  // old package or the whole new one, and two writers never share a file.
  auto temporary = fs::create_temporary_beside(path, fs::user_file_mode());
  if (!temporary) return fail("Failed to write " + temporary.error().path.string() + ": " + temporary.error().io.display());
  // The temporary is thrown away when any part fails, so the target keeps its former content and
  // no partial file stays beside it.
  if (auto written = write_parts_into(temporary->fd.get(), parts, path); !written) {
    fs::discard_temporary(*temporary);
    return written;
  }
  // Reached only with a finished package. The temporary is handed over here and must not be used
  // afterwards.
  if (auto replaced = fs::replace_with_temporary(std::move(*temporary), path); !replaced) {
    return fail("Failed to save " + path.string() + ": " + replaced.error().io.display());
  }
  return {};
}

// The part names must agree with those written inside the content types and relationships parts:
// renaming "word/header1.xml" here means changing it in both of those as well. The header is the
// one part stored uncompressed.
StudioResult write_text_docx(const std::filesystem::path& path, std::string_view text) {
  return write_docx_document(
      path, {
                DocxPart{.name = "[Content_Types].xml", .data = content_types_part()},
                DocxPart{.name = "_rels/.rels", .data = package_relationships_part()},
                DocxPart{.name = "word/document.xml", .data = document_part(text)},
                DocxPart{.name = "word/_rels/document.xml.rels", .data = document_relationships_part()},
                DocxPart{.name = "word/header1.xml", .data = header_part(), .stored = true},
            });
}

}  // namespace qz::practice
