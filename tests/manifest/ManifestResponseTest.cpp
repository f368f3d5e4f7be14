#include "manifest/ManifestResponse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ManifestResponseTest, AcceptedOnlyWithBytesBeforeTheFirstMarker) {
  struct Case {
    std::string response;
    bool accepted;
  };
  const Case cases[] = {
      {"", false},
      {"<html>no marker</html>", false},
      {"[HTML_END]", false},
      {"[HTML_END]\n[FILE_LIST_BEGIN]\n", false},
      {"[HTML_END] and again [HTML_END]", false},  // only the first occurrence counts
      {"x[HTML_END]", true},
      {"<html>page</html>\r\n[HTML_END]\r\n[FILE_LIST_BEGIN]\r\n", true},
      {"\n[HTML_END]", true},
      {std::string("\0[HTML_END]", 11), true},  // a NUL is a byte like any other
      {"page [html_end]", false},               // the marker's case matters
      {"page [HTML_END", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.response));
    EXPECT_EQ(update::IsAcceptedResponse(c.response), c.accepted);
  }
}

}  // namespace
