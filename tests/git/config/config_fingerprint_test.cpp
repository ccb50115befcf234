/*
 * Checks that the fingerprint of a repository's configuration stays the same until its local
 * settings change. One test compares fingerprints after single edits, and the other asks for one
 * outside a repository.
 */
#include "git/config/config_fingerprint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/digest/sha256_digest.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::IsOk;

// Any change of the local configuration, its order included, changes the
// fingerprint; the user's global configuration does not take part.
TEST(ConfigFingerprint, FollowsTheLocalConfigurationOnly) {
  // Both variables point into a private folder before the repository is created, so the
  // developer's own settings stay out of the test.
  testing::ScopedTempDir home;
  testing::ScopedEnv home_env("HOME", home.path().string());
  testing::ScopedEnv global_env("GIT_CONFIG_GLOBAL", (home.path() / "gitconfig").string());
  GitRepo repo;
  auto first = fingerprint_git_config(repo.path());
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->size(), 64u);
  EXPECT_THAT(fingerprint_git_config(repo.path()), testing::HasValue(*first));

  // The write must succeed, or the equal fingerprint that follows would prove nothing about global
  // settings.
  ASSERT_EQ(std::system(("git config --file " + testing::shell_quote((home.path() / "gitconfig").string()) +
                         " user.signingkey abc").c_str()),
            0);
  EXPECT_THAT(fingerprint_git_config(repo.path()), testing::HasValue(*first));

  repo.git("remote add origin https://example.invalid/r.git");
  auto with_remote = fingerprint_git_config(repo.path());
  ASSERT_THAT(with_remote, IsOk());
  // Each change is compared with the fingerprint just before it, so every step must have an effect
  // of its own.
  EXPECT_NE(*with_remote, *first);

  // A value holding a line feed is hashed as it is.
  repo.git("config core.note \"$(printf 'a\\nb')\"");
  auto with_note = fingerprint_git_config(repo.path());
  ASSERT_THAT(with_note, IsOk());
  EXPECT_NE(*with_note, *with_remote);
}

TEST(ConfigFingerprint, OutsideARepositoryFailsWithGitsComplaint) {
  testing::ScopedTempDir outside;
  const auto fingerprint = fingerprint_git_config(outside.path());
  ASSERT_FALSE(fingerprint.has_value());
  EXPECT_EQ(fingerprint.error().kind, GitOpErrorKind::kUnknown);
  EXPECT_EQ(fingerprint.error().message, "Couldn't fingerprint repository Git configuration.");
  // The message is fixed text, while raw carries git's own words for diagnosis.
  EXPECT_THAT(fingerprint.error().raw, ::testing::HasSubstr("can only be used inside a git repository"));
}

}  // namespace
}  // namespace qz::git
