/*
 * Maps each entry to one file and passes its content through the caller's seal and open functions,
 * so no cipher or key is chosen here. Each operation resolves the folder first and fails as
 * kUnavailable without one. Only a failure to write the entry's file is reported as
 * kWriteRejected.
 */
#include "platform/credentials/sealed_file_store.hpp"

#include <cerrno>
#include <system_error>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::credentials {
namespace {

// A sealed vault stays far below this; anything larger is not one of ours.
constexpr std::size_t kMaxEntryBytes = std::size_t{1} << 20;

// Fixed ASCII ranges, so names do not vary with the locale. Neither % nor @ is included, which
// keeps the escape and the separator unambiguous.
bool is_plain_name_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Unsigned, because a negative char would index kHex out of range. A slash (0x2F) gives the
    // digits 2 and F, so it becomes %2F and cannot lead out of the folder.
    const auto c = static_cast<unsigned char>(ch);
    if (is_plain_name_byte(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

CredentialStoreError unavailable(std::string cause) {
  return {CredentialStoreError::Kind::kUnavailable, std::move(cause)};
}

}  // namespace

// For example, service "mail" and account "me@home" give mail@me%40home.secret.
std::string credential_file_name(std::string_view service, std::string_view account) {
  std::string name;
  append_escaped(name, service);
  name.push_back('@');
  append_escaped(name, account);
  name += ".secret";
  return name;
}

Result<std::optional<std::string>, CredentialStoreError> SealedFileStore::read(std::string_view service,
                                                                               std::string_view account) {
  const auto folder = folder_();
  if (!folder) return fail(unavailable("there is no data directory"));
  auto sealed = fs::read_file(*folder / credential_file_name(service, account),
                              fs::ReadOptions{.no_follow = true, .max_bytes = kMaxEntryBytes});
  if (!sealed) {
    // A missing file is a normal answer, kept apart from a file that exists but cannot be read.
    if (sealed.error().os_code() == ENOENT) return std::optional<std::string>();
    return fail(unavailable(sealed.error().display()));
  }
  auto plain = open_(*sealed);
  if (!plain) return fail(unavailable("the entry cannot be opened: " + plain.error()));
  return std::optional<std::string>(std::move(*plain));
}

Result<void, CredentialStoreError> SealedFileStore::write(std::string_view service, std::string_view account,
                                                          std::string_view secret) {
  const auto folder = folder_();
  if (!folder) return fail(unavailable("there is no data directory"));
  if (auto made = fs::ensure_private_dir(*folder, fs::LooseFolder::kNarrow); !made) {
    return fail(unavailable(made.error().display()));
  }
  // Sealing comes before the file is touched, so a refusal leaves the old entry in place.
  auto sealed = seal_(secret);
  if (!sealed) return fail(unavailable("the entry cannot be sealed: " + sealed.error()));
  if (auto written = fs::write_file_atomically(*folder / credential_file_name(service, account), *sealed, 0600);
      !written) {
    return fail(CredentialStoreError{CredentialStoreError::Kind::kWriteRejected, written.error().display()});
  }
  return {};
}

Result<void, CredentialStoreError> SealedFileStore::remove(std::string_view service, std::string_view account) {
  const auto folder = folder_();
  if (!folder) return fail(unavailable("there is no data directory"));
  std::error_code error;
  std::filesystem::remove(*folder / credential_file_name(service, account), error);
  if (error && error != std::errc::no_such_file_or_directory) return fail(unavailable(error.message()));
  return {};
}

}  // namespace qz::credentials
