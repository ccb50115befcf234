// Name keys: the same person or company however a court's record spells it.

#include <gtest/gtest.h>

#include <string>

#include "practice/name_keys.hpp"

namespace qz::practice {
namespace {

TEST(NameKeys, FoldDiacriticsCaseOrderAndLegalSuffixes) {
  struct Case {
    std::string name;
    std::string key;
  };
  const Case cases[] = {
      {"S.C. Ionescu & Fiii S.R.L.", "FIII IONESCU"},
      {"Ionescu Fiii", "FIII IONESCU"},
      {"Ştefan Ţurcanu", "STEFAN TURCANU"},
      {"Ștefan Țurcanu", "STEFAN TURCANU"},
      {"TURCANU stefan", "STEFAN TURCANU"},
      {"PFA Popescu Ana", "ANA POPESCU"},
      {"Müller-Lüdenscheid", "LUDENSCHEID MULLER"},
      {"Straße", "STRASSE"},
      {"Vasa S.A.", "VASA"},
      {"Alfa 2000", "2000 ALFA"},
      {"Øster Łódź", "ØSTER ŁODZ"},  // letters outside the fold table keep their own capital
      // Full upper-casing: one letter may become several, and the marks it
      // brings are dropped, so small and capital spellings meet.
      {"Ἀθηνᾶ", "ἈΘΗΝΑ"},
      {"ἈΘΗΝΑ\u0342", "ἈΘΗΝΑ"},
      {"ᾠδή", "ὨΙΔΉ"},
      {"Երևան", "ԵՐԵՒԱՆ"},
      {"Alfa² ½", "ALFA² ½"},  // numbers of any kind are token characters
      {"SRL", ""},
      {"., -", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(name_key(c.name), c.key) << c.name;
}

TEST(NameKeys, MatchingNeedsANonEmptyEqualKey) {
  const auto keys = name_keys({"Ionescu Fiii", "SRL"});
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_TRUE(any_name_matches("Other", {"S.C. Ionescu & Fiii S.R.L."}, keys));
  EXPECT_FALSE(any_name_matches("SA", {}, {""}));
  EXPECT_FALSE(any_name_matches("Ion Ion", {}, name_keys({"Ion"})));
}

}  // namespace
}  // namespace qz::practice
