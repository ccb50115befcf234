#include "recall/index/wikilinks.hpp"

#include <gtest/gtest.h>

namespace qz::recall {
namespace {

// "target|display|raw|heading|meta" of each link.
std::vector<std::string> links_of(std::string_view body) {
  std::vector<std::string> out;
  for (const auto& link : extract_wikilinks(body)) {
    out.push_back(link.target + "|" + link.display + "|" + link.raw + "|" + link.heading.value_or("<none>") + "|" +
                  (link.is_meta ? "meta" : "local"));
  }
  return out;
}

TEST(WikilinksTest, LinkShapes) {
  struct Case {
    std::string body;
    std::vector<std::string> links;
  };
  const std::vector<Case> cases = {
      {"see [[auth-flow]] and [[ db-schema | the schema ]]",
       {"auth-flow|auth-flow|auth-flow|<none>|local", "db-schema|the schema|db-schema | the schema|<none>|local"}},
      {"[[meta:shared-note#Setup|how]]", {"shared-note|how|meta:shared-note#Setup|how|Setup|meta"}},
      {"[[#only-heading]] [[   ]] [[meta:]] [[unclosed", {}},
      {"[[a]] [[a]]", {"a|a|a|<none>|local", "a|a|a|<none>|local"}},
      {"```\n[[in-fence]]\n```\n[[after]]", {"after|after|after|<none>|local"}},
      {"~~~\n```\n[[still-fenced]]\n~~~\n[[out]]", {"out|out|out|<none>|local"}},
      {"  ```\n[[indented-fence-is-text]]", {}},  // the backticks open inline code instead
      {"`code [[x]]` then [[y]]", {"y|y|y|<none>|local"}},
      {"`unmatched\n[[hidden]]", {}},
      {"`unmatched\n```\n[[in-fence]]\n```\n[[still-in-code]]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(links_of(c.body), c.links) << c.body;
}

TEST(WikilinksTest, BodyHashIsTheBodysSha256) {
  EXPECT_EQ(compute_body_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(compute_body_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace qz::recall
