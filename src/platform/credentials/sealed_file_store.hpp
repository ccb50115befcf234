#pragma once
// SealedFileStore: the credential store of this desktop. One file per entry in
// one folder (created 0700 on first write), each file 0600 and holding the
// entry's secret sealed by the caller's seal function (the secret box's, so
// nothing in the folder is readable without the local key). A write replaces
// the file atomically; a failed write leaves the previous file as it was.
//
// File names: service and account with every byte outside A-Z a-z 0-9 . - _
// written as %XX, joined by "@", ending in ".secret"; one entry always maps to
// the same name and two entries never share one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials/credential_store.hpp"

namespace qz::credentials {

// Seals a plaintext into a storable text, or gives the reason it cannot.
using SealFunction = std::function<Result<std::string, std::string>(std::string_view plaintext)>;
// Opens a text written by the seal function.
using OpenFunction = std::function<Result<std::string, std::string>(std::string_view sealed)>;

class SealedFileStore final : public CredentialStore {
 public:
  // `folder` is resolved on every call; nullopt (no data directory) makes
  // every operation unavailable.
  using FolderResolver = std::function<std::optional<std::filesystem::path>()>;

  SealedFileStore(FolderResolver folder, SealFunction seal, OpenFunction open)
      : folder_(std::move(folder)), seal_(std::move(seal)), open_(std::move(open)) {}

  Result<std::optional<std::string>, CredentialStoreError> read(std::string_view service,
                                                                std::string_view account) override;
  Result<void, CredentialStoreError> write(std::string_view service, std::string_view account,
                                           std::string_view secret) override;
  Result<void, CredentialStoreError> remove(std::string_view service, std::string_view account) override;

 private:
  FolderResolver folder_;
  SealFunction seal_;
  OpenFunction open_;
};

// The file name of one entry (see above).
[[nodiscard]] std::string credential_file_name(std::string_view service, std::string_view account);

}  // namespace qz::credentials
