#include "platform/credentials/sealed_file_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::credentials {
namespace {

// A seal that visibly changes every byte, so a secret left in the clear shows.
Result<std::string, std::string> test_seal(std::string_view plain) {
  std::string sealed = "sealed:";
  for (const char c : plain) sealed.push_back(static_cast<char>(c ^ 0x5A));
  return sealed;
}
Result<std::string, std::string> test_open(std::string_view sealed) {
  if (!sealed.starts_with("sealed:")) return fail(std::string("not sealed"));
  std::string plain;
  for (const char c : sealed.substr(7)) plain.push_back(static_cast<char>(c ^ 0x5A));
  return plain;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

struct StoreFixture {
  testing::ScopedTempDir root;
  std::filesystem::path folder = root.path() / "data" / "credentials";
  SealedFileStore store{[this] { return std::optional(folder); }, &test_seal, &test_open};
};

// Entries live sealed in private files, a missing one reads as none and
// removes as success, and a rewrite replaces the text.
TEST(SealedFileStore, KeepsEntriesSealedInPrivateFiles) {
  StoreFixture fixture;
  EXPECT_THAT(fixture.store.read("svc", "acct"), ::testing::Optional(std::optional<std::string>()));
  ASSERT_TRUE(fixture.store.write("svc", "acct", "refresh-secret").has_value());
  ASSERT_TRUE(fixture.store.write("svc", "acct", "refresh-secret-2").has_value());
  EXPECT_EQ(fixture.store.read("svc", "acct").value(), std::optional<std::string>("refresh-secret-2"));

  const auto file = fixture.folder / credential_file_name("svc", "acct");
  EXPECT_EQ(mode_of(fixture.folder), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(testing::read_text_file(file).find("refresh-secret"), std::string::npos);

  EXPECT_TRUE(fixture.store.remove("svc", "acct").has_value());
  EXPECT_TRUE(fixture.store.remove("svc", "acct").has_value());
  EXPECT_EQ(fixture.store.read("svc", "acct").value(), std::optional<std::string>());
}

// Names with separators or odd bytes never collide and never leave the folder.
TEST(SealedFileStore, FileNamesStayDistinctAndInsideTheFolder) {
  EXPECT_EQ(credential_file_name("dev.quillarbor.cloud", "vault-v1"), "dev.quillarbor.cloud@vault-v1.secret");
  EXPECT_EQ(credential_file_name("a@b", "c"), "a%40b@c.secret");
  EXPECT_NE(credential_file_name("a@b", "c"), credential_file_name("a", "b@c"));
  EXPECT_EQ(credential_file_name("x", "../../etc/passwd").find('/'), std::string::npos);
  EXPECT_EQ(credential_file_name("s", "identity-v2:acct"), "s@identity-v2%3Aacct.secret");
}

// A file the seal cannot open, or no data directory, is an unavailable store.
TEST(SealedFileStore, UnreadableEntriesAreUnavailable) {
  StoreFixture fixture;
  std::filesystem::create_directories(fixture.folder);
  { std::ofstream(fixture.folder / credential_file_name("svc", "acct")) << "plain text"; }
  auto read = fixture.store.read("svc", "acct");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, CredentialStoreError::Kind::kUnavailable);

  SealedFileStore nowhere([] { return std::optional<std::filesystem::path>(); }, &test_seal, &test_open);
  EXPECT_FALSE(nowhere.read("svc", "acct").has_value());
  EXPECT_FALSE(nowhere.write("svc", "acct", "x").has_value());
}

}  // namespace
}  // namespace qz::credentials
