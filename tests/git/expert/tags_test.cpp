/*
 * Covers creating, listing, deleting and pushing tags, plus the check on message text. A listing
 * returns the tags together with a proof of the current state; create and delete take such a
 * proof, and delete also takes the listed entry, so a tag that moved in between is refused.
 * Pushing takes the proof of the remote configuration instead. The tests run in order within one
 * repository, each step relying on the refs left by the earlier ones.
 */
#include "git/expert/tags.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expert_test_support.hpp"
#include "git/expert/remote_config.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

// Takes the proof from a fresh listing. Use it after anything that moves a ref or HEAD, since an
// older proof describes the earlier state.
GitStateProof current_proof(const std::filesystem::path& folder) {
  auto listed = list_git_tags(folder);
  EXPECT_TRUE(listed.has_value()) << listed.error().message;
  return listed.has_value() ? listed->proof : GitStateProof{};
}

// Created tags are read back; the listing tells annotated from lightweight
// and carries the annotation's subject, tagger and date.
TEST(GitTags, CreateListAndDeleteWithTheReviewedEntry) {
  testing::RepoWithOrigin fixture("sha256");
  const std::string head = testing::git_line(fixture.repo(), "rev-parse HEAD");
  const ExpertRefTarget target{.kind = ExpertRefKind::kLocalBranch, .name = "main", .oid = head};

  auto annotated = create_git_tag(fixture.path(),
                                  {.name = "v1", .target = target, .kind = GitTagKind::kAnnotated,
                                   .annotation = "  Release one\n\nbody"},
                                  current_proof(fixture.path()));
  ASSERT_TRUE(annotated.has_value()) << annotated.error().message << annotated.error().raw;
  // The message shortens the object id to its first ten characters.
  EXPECT_EQ(annotated->message, "Created tag 'v1' at " + head.substr(0, 10) + ".");
  ASSERT_TRUE(annotated->tag.has_value());
  EXPECT_EQ(annotated->tag->kind, GitTagKind::kAnnotated);
  EXPECT_EQ(annotated->tag->target_oid, head);
  // The ref of an annotated tag points at a tag object, whose id differs from that of the commit
  // it names.
  EXPECT_NE(annotated->tag->ref_oid, head);
  // The leading spaces and the body are left out: "  Release one\n\nbody" is listed as "Release
  // one".
  EXPECT_EQ(annotated->tag->message, "Release one");
  EXPECT_EQ(annotated->tag->tagger, "Tester");

  auto refused = create_git_tag(fixture.path(),
                                {.name = "light", .target = target, .kind = GitTagKind::kLightweight,
                                 .annotation = "note"},
                                annotated->proof);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "A lightweight tag cannot include an annotation.");
  auto twice = create_git_tag(fixture.path(), {.name = "v1", .target = target}, annotated->proof);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind, GitOpErrorKind::kBranchExists);
  EXPECT_EQ(twice.error().raw, "refs/tags/v1");
  // Git would read a name starting with a dash as an option, so it is refused as a name.
  auto dashed = create_git_tag(fixture.path(), {.name = "-f", .target = target}, annotated->proof);
  ASSERT_FALSE(dashed.has_value());
  EXPECT_EQ(dashed.error().message, "The tag name is invalid.");

  // A blank annotation counts as none, and the default kind gives a lightweight tag. The proof
  // from the first creation still holds because the refused calls in between changed nothing.
  auto light = create_git_tag(fixture.path(), {.name = "light", .target = target, .annotation = "  "},
                              annotated->proof);
  ASSERT_TRUE(light.has_value()) << light.error().message;
  auto listed = list_git_tags(fixture.path());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->tags.size(), 2u);
  // "light" comes before "v1" although it was created later, so the list does not follow creation
  // order.
  EXPECT_EQ(listed->tags[0].name, "light");
  EXPECT_EQ(listed->tags[0].ref_oid, head);
  EXPECT_EQ(listed->tags[0].message, std::nullopt);
  EXPECT_EQ(listed->tags[1], *annotated->tag);

  // The tag moved since it was listed: the reviewed entry no longer holds.
  fixture.repo().commit_file("b.txt", "b\n");
  // The new commit moved HEAD, so this points "light" at another object. The proof passed next is
  // fresh, which leaves the outdated entry as the only reason to refuse.
  fixture.repo().git("tag -f light");
  auto moved = delete_git_tag(fixture.path(), listed->tags[0], current_proof(fixture.path()));
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message, "The selected tag changed after it was reviewed. Refresh Git and try again.");

  // This entry comes from the same older listing, but v1 has not moved since, so it is still
  // accepted.
  auto deleted = delete_git_tag(fixture.path(), listed->tags[1], current_proof(fixture.path()));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
  EXPECT_EQ(deleted->message, "Deleted local tag 'v1'.");
  EXPECT_EQ(deleted->tag, std::nullopt);
  EXPECT_EQ(testing::git_line(fixture.repo(), "tag --list v1"), "");
}

TEST(ValidateGitMessageText, TrimsAndCapsAt8192Bytes) {
  EXPECT_THAT(validate_git_message_text(" note \n", "tag annotation", false), testing::HasValue(std::string("note")));
  EXPECT_THAT(validate_git_message_text(std::string(8192, 'm'), "tag annotation", false), testing::IsOk());
  // The last argument decides whether text that is empty after trimming is allowed.
  EXPECT_THAT(validate_git_message_text("  ", "stash message", true), testing::HasValue(std::string()));
  // One byte over the limit, blank text where some is required, and an embedded NUL. The explicit
  // length 3 is needed because a string built from the bare literal would end at the NUL.
  for (const std::string& text : {std::string(8193, 'm'), std::string(" \n"), std::string("a\0b", 3)}) {
    auto checked = validate_git_message_text(text, "tag annotation", false);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, "The tag annotation is empty or too long.");
    EXPECT_EQ(checked.error().raw, "invalid message length or NUL byte");
  }
}

// The annotated tag's own object is what the remote must report.
TEST(PushGitTag, ConfirmsTheTagObjectOnTheRemote) {
  testing::RepoWithOrigin fixture;
  fixture.repo().git("tag -a -m note v2");
  auto listed = list_git_tags(fixture.path());
  ASSERT_TRUE(listed.has_value());
  auto remote_proof = read_remote_config_snapshot(fixture.path());
  ASSERT_TRUE(remote_proof.has_value());
  auto pushed = push_git_tag(fixture.path(), "origin", listed->tags.at(0), remote_proof->proof);
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message << pushed.error().raw;
  EXPECT_EQ(pushed->message, "Pushed tag 'v2' to 'origin'.");

  // Another tag object of that name on the local side: the remote refuses it without force.
  fixture.repo().git("tag -f -a -m other v2");
  // Listing again gives an entry that matches the new tag object, so the failure comes from the
  // push itself. The remote proof is reused because the configuration has not changed.
  auto relisted = list_git_tags(fixture.path());
  ASSERT_TRUE(relisted.has_value());
  auto refused = push_git_tag(fixture.path(), "origin", relisted->tags.at(0), remote_proof->proof);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Couldn't push tag 'v2' to remote 'origin'.");
}

}  // namespace
}  // namespace qz::git
