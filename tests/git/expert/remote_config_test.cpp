/*
 * Covers reading, checking and changing the remotes of a repository. read_remote_config_snapshot
 * lists them with credentials masked and returns a proof of the configuration; add, update, remove
 * and set-upstream take that proof. A successful write returns a new proof, which the tests hand
 * to the next call because the write has changed the configuration. Results are checked against
 * git's own configuration, since the listing shows only masked URLs.
 */
#include "git/expert/remote_config.hpp"
#include "git/expert/remote_writes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expert_test_support.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

// The password itself contains an "@", so the credentials end at the last "@" before the host.
// Cutting at the first one would leave part of the password visible.
constexpr const char* kSecretUrl = "https://user:p@ss@host.example/r.git";

// Reports a failed listing and then returns an empty proof, because a function with a return value
// cannot use the ASSERT macros.
RemoteConfigProof listed_proof(const std::filesystem::path& folder) {
  auto listed = read_remote_config_snapshot(folder);
  EXPECT_TRUE(listed.has_value()) << listed.error().message;
  return listed.has_value() ? listed->proof : RemoteConfigProof{};
}

// --get-all prints each value on its own line, so a write that added a second value instead of
// replacing the first would fail the comparison. --local keeps the user's global settings out.
std::string config_value(testing::GitRepo& repo, const std::string& key) {
  return testing::git_line(repo, "config --local --get-all " + key);
}

TEST(ReadRemoteConfigSnapshot, ListsMaskedUrlsWithTheProof) {
  testing::RepoWithOrigin fixture;
  fixture.repo().git(std::string("remote add secret ") + kSecretUrl);
  auto listed = read_remote_config_snapshot(fixture.path());
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  ASSERT_EQ(listed->remotes.size(), 2u);
  EXPECT_EQ(listed->remotes[0].name, "origin");
  EXPECT_EQ(listed->remotes[0].fetch_refspecs, std::vector<std::string>{"+refs/heads/*:refs/remotes/origin/*"});
  EXPECT_EQ(listed->remotes[1].fetch_url, "https://***@host.example/r.git");
  // No push URL was configured: the fetch URL stands in for it and is masked in the same way.
  EXPECT_EQ(listed->remotes[1].push_url, "https://***@host.example/r.git");
  EXPECT_EQ(listed->proof.branch, "main");
  // The fixture pushes main without setting up tracking, so there is no upstream yet.
  EXPECT_EQ(listed->proof.upstream, std::nullopt);
  // A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits.
  EXPECT_EQ(listed->proof.config_sha256.size(), 64u);

  // Any local configuration change makes the reviewed proof stale.
  fixture.repo().git("config --local core.unrelated yes");
  auto stale = verify_remote_config_proof(fixture.path(), listed->proof);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(stale.error().message, "The remote configuration changed after it was reviewed. Refresh Git and try again.");

  // Setting the key directly creates a remote whose name looks like an option. One such name
  // refuses the whole listing instead of being left out of it, and the raw text says which one it
  // was.
  fixture.repo().git("config --local remote.-bad.url somewhere");
  auto refused = read_remote_config_snapshot(fixture.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "The remote name is invalid.");
  EXPECT_EQ(refused.error().raw, "-bad");
}

TEST(ValidateRemoteNameAndUrl, RefuseOptionLikeControlAndOverlongValues) {
  testing::GitRepo repo;
  // Each name breaks one rule: length, trailing space, "..", leading dash, control character, or
  // being empty. "\xC2\x85" is the UTF-8 form of U+0085, a control character outside ASCII, so a
  // check of single bytes below 0x20 would miss it.
  for (const std::string& name : {std::string(256, 'r'), std::string("origin "), std::string("a..b"),
                                 std::string("-x"), std::string("tab\there"), std::string("c1\xC2\x85x"), std::string()}) {
    SCOPED_TRACE(name);
    auto checked = validate_remote_name(repo.path(), name);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, "The remote name is invalid.");
  }
  // 255 characters is the longest accepted name; the 256 above are one too many.
  EXPECT_THAT(validate_remote_name(repo.path(), std::string(255, 'r')), testing::IsOk());

  // Surrounding white space is removed and the trimmed URL is returned, so callers must store the
  // result and not their input.
  EXPECT_THAT(validate_remote_url("  file:///x.git \n", "fetch URL"), testing::HasValue(std::string("file:///x.git")));
  // The first value is empty once trimmed. 0x7F and U+0085 are control characters above the usual
  // range below 0x20.
  for (const std::string& url : {std::string("   "), std::string("-upload-pack=evil"), std::string(4097, 'u'),
                                std::string("https://h/\x7Fr"), std::string("https://h/\xC2\x85r")}) {
    SCOPED_TRACE(url);
    // The label passed in becomes part of the message, so the user sees which of the two URLs was
    // refused.
    auto checked = validate_remote_url(url, "push URL");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, "The push URL is invalid.");
    EXPECT_EQ(checked.error().raw, "remote URL is empty, too long, option-like, or contains control characters");
  }
}

// The masked listing sent back unchanged leaves the credentials alone; an
// edited path keeps them; the mask with another host is refused.
TEST(UpdateGitRemote, MaskedUrlsNeverReplaceCredentials) {
  testing::RepoWithOrigin fixture;
  fixture.repo().git(std::string("remote add secret ") + kSecretUrl);
  const std::string masked = "https://***@host.example/r.git";

  // The mask is recognised and the configured credentials are put back before writing; taken
  // literally, "***" would overwrite them.
  auto unchanged = update_git_remote(fixture.path(), "secret", {.fetch_url = masked}, listed_proof(fixture.path()));
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().message;
  EXPECT_EQ(unchanged->message, "Updated remote 'secret'.");
  EXPECT_EQ(config_value(fixture.repo(), "remote.secret.url"), kSecretUrl);

  // Uses the proof returned by the previous update. Only the path differs, so the stored
  // credentials are joined to the new path.
  auto edited = update_git_remote(fixture.path(), "secret", {.fetch_url = "https://***@host.example/other.git"},
                                  unchanged->proof);
  ASSERT_TRUE(edited.has_value()) << edited.error().message;
  EXPECT_EQ(config_value(fixture.repo(), "remote.secret.url"), "https://user:p@ss@host.example/other.git");
  ASSERT_TRUE(edited->remote.has_value());
  EXPECT_EQ(edited->remote->fetch_url, "https://***@host.example/other.git");

  // Putting the credentials back here would send them to a different host, so the URL is refused
  // and, as checked below, the stored one stays as it was.
  auto moved_host = update_git_remote(fixture.path(), "secret", {.fetch_url = "https://***@evil.example/r.git"},
                                      edited->proof);
  ASSERT_FALSE(moved_host.has_value());
  EXPECT_EQ(moved_host.error().message, "The fetch URL is invalid.");
  EXPECT_EQ(config_value(fixture.repo(), "remote.secret.url"), "https://user:p@ss@host.example/other.git");
}

TEST(RestoreMaskedCredentials, NeedsTheSameSchemeAndHost) {
  const std::string configured = "https://user:p@ss@host/r.git";
  // Scheme and host must both match in full: "host2" begins with "host" but is another host. A URL
  // without the mask is returned as it is, even for a different host, because nothing has to be
  // restored.
  const std::tuple<std::string, std::optional<std::string>> cases[] = {
      {"https://***@host/x.git", "https://user:p@ss@host/x.git"},
      {"https://***@host", "https://user:p@ss@host"},
      {"http://***@host/r.git", std::nullopt},
      {"https://***@host2/r.git", std::nullopt},
      {"https://plain/r.git", "https://plain/r.git"},
  };
  for (const auto& [submitted, expected] : cases) {
    SCOPED_TRACE(submitted);
    EXPECT_EQ(restore_masked_credentials(submitted, configured), expected);
  }
  // The configured URL has no credentials, so the mask stands for nothing and cannot be resolved.
  EXPECT_EQ(restore_masked_credentials("https://***@host/r.git", "https://host/r.git"), std::nullopt);
}

TEST(AddAndRemoveGitRemote, WriteOnlyWhatWasAsked) {
  testing::RepoWithOrigin fixture;
  // The URL is invalid too, but the existing name is reported: that check comes first.
  auto exists = add_git_remote(fixture.path(), "origin", {.fetch_url = "-bad"}, listed_proof(fixture.path()));
  ASSERT_FALSE(exists.has_value());
  EXPECT_EQ(exists.error().kind, GitOpErrorKind::kBranchExists);
  EXPECT_EQ(exists.error().message, "Remote 'origin' already exists.");

  // The push URL equals the trimmed fetch URL and is still written as a key of its own, because it
  // was asked for.
  auto added = add_git_remote(fixture.path(), "mirror", {.fetch_url = " file:///m.git ", .push_url = "file:///m.git"},
                              listed_proof(fixture.path()));
  ASSERT_TRUE(added.has_value()) << added.error().message;
  EXPECT_EQ(added->message, "Added remote 'mirror'.");
  EXPECT_EQ(config_value(fixture.repo(), "remote.mirror.url"), "file:///m.git");
  EXPECT_EQ(config_value(fixture.repo(), "remote.mirror.pushurl"), "file:///m.git");

  auto removed = remove_git_remote(fixture.path(), "mirror", added->proof);
  ASSERT_TRUE(removed.has_value()) << removed.error().message;
  EXPECT_EQ(removed->message, "Removed remote 'mirror'.");
  EXPECT_EQ(removed->remote, std::nullopt);
  // The proof is current, so the error is about the missing remote and not about a stale review.
  auto again = remove_git_remote(fixture.path(), "mirror", removed->proof);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, GitOpErrorKind::kNoRemote);
  EXPECT_EQ(again.error().message, "Remote 'mirror' is no longer configured.");
}

TEST(SetGitUpstream, TracksUnderTheLongestOwningRemote) {
  testing::RepoWithOrigin fixture;
  const std::string head = testing::git_line(fixture.repo(), "rev-parse HEAD");
  // With this remote, "origin/team/main" can be read as branch "team/main" of "origin" or branch
  // "main" of "origin/team". The longer remote name has to win.
  fixture.repo().git("remote add origin/team " + testing::shell_quote(fixture.remote_url()));
  fixture.repo().git("update-ref refs/remotes/origin/team/main HEAD");
  // git refuses tracking refs that two remotes' refspecs could both write.
  fixture.repo().git("config remote.origin.fetch +refs/heads/main:refs/remotes/origin/main");
  const ExpertRefTarget local{.kind = ExpertRefKind::kLocalBranch, .name = "main", .oid = head};
  const ExpertRefTarget remote{.kind = ExpertRefKind::kRemoteBranch, .name = "origin/team/main", .oid = head};

  // The two targets are in the wrong order; their kinds are checked, so they are not swapped
  // silently.
  auto swapped = set_git_upstream(fixture.path(), remote, local, listed_proof(fixture.path()));
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().message, "Choose one local branch and one remote branch for tracking.");

  auto set = set_git_upstream(fixture.path(), local, remote, listed_proof(fixture.path()));
  ASSERT_TRUE(set.has_value()) << set.error().message << set.error().raw;
  EXPECT_EQ(set->message, "Set 'main' to track 'origin/team/main'.");
  ASSERT_TRUE(set->remote.has_value());
  EXPECT_EQ(set->remote->name, "origin/team");
  EXPECT_EQ(set->proof.upstream, "origin/team/main");

  // A tracking ref alone is not enough, since no configured remote is named "stray". Writing a ref
  // leaves the configuration alone, so the last proof can still be used.
  fixture.repo().git("update-ref refs/remotes/stray/main HEAD");
  const ExpertRefTarget stray{.kind = ExpertRefKind::kRemoteBranch, .name = "stray/main", .oid = head};
  auto unowned = set_git_upstream(fixture.path(), local, stray, set->proof);
  ASSERT_FALSE(unowned.has_value());
  EXPECT_EQ(unowned.error().message, "The selected remote branch identity is invalid.");
  EXPECT_EQ(unowned.error().raw, "stray/main");
}

}  // namespace
}  // namespace qz::git
