// Texts handed to GTK must be UTF-8; the launcher's own texts are, but a file name need not be
// (a folder copied from a GBK system). Invalid bytes become U+FFFD instead of failing.
#pragma once

#include <glib.h>

#include <string>

namespace app {

inline std::string ValidUtf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

}  // namespace app
