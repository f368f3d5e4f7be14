// The boundary between the launcher's 8-bit texts and the wide (UTF-16) calls of Windows. Inside
// the launcher every path and text is UTF-8, on Windows as on Linux; only here, right at the
// system's calls, does it become UTF-16 and back, so no name or text depends on the system's
// ANSI code page.
//
// Pure functions of their arguments and of the current folder; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` (UTF-8) in UTF-16. Empty when it is no UTF-8 text: a name that cannot be spelled is
// never turned into some other name.
std::wstring WideFromUtf8(std::string_view text);

// `text` (UTF-16) in UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

// `path` as the wide file calls take it: `/` turned into `\`, made absolute against the current
// folder with "." and ".." resolved as the system resolves them, and in the "\\?\" form, which
// lifts the 260-character limit (that form takes a name verbatim, so all of this is done first).
// A device name (NUL, CONIN$) and a path already in the "\\?\" or "\\.\" form stay as the
// system reads them. Empty when `path` is no UTF-8 text.
std::wstring WidePath(const std::string& path);

// `path` absolute, as WidePath makes it, but in its ordinary form (no "\\?\"), in UTF-8: for the
// calls that take no other form (the current folder, the shell) and for messages.
std::string FullPath(const std::string& path);

}  // namespace platform
