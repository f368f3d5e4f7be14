#include "app/BuildDescription.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two keys of the end-to-end fixtures (tests/e2e/keys), as a build compiles them in.
constexpr char kKeyA[] = "fgD3LBH0JP4D+5jyl+stwYUYJZtmklVvHD9MozCgd7Y=";
constexpr char kKeyB[] = "6/wd9wMxPBFpxQCqcBD0OvqhPhn6nLTFZ+9L/h8hIjw=";

// The key lines say what the pass will check manifests with: a list it cannot read leaves it
// with no key at all, so none of the list may be shown as if it were in use.
TEST(BuildDescriptionTest, KeyLinesFollowWhatThePassReads) {
  const std::string head =
      "merovel-launcher 1.2.3.4\nupdate URL: https://h.example/qtpd/main.asp?flag=u&Ver=201\n"
      "scheme: https\n";
  const struct {
    std::string list;
    std::string keys;
  } cases[] = {
      {"", "keys: none; manifests are taken without a signature\n"},
      {std::string(kKeyA) + "," + kKeyB, std::string("key: ") + kKeyA + "\nkey: " + kKeyB + "\n"},
      {std::string(kKeyA) + ",not-a-key",
       "keys: the built-in list does not parse; every manifest is refused\n"},
      {std::string(kKeyA).substr(1),
       "keys: the built-in list does not parse; every manifest is refused\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::VersionText(
                  {"1.2.3.4", "https://h.example/qtpd/main.asp?flag=u&Ver=201", "https", c.list}),
              head + c.keys)
        << c.list;
  }
}

}  // namespace
