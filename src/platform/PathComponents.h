// Searches in paths that the launcher's own decisions rest on, written once for every layer
// that needs them: the file layer, the zip extraction and the update pass.
//
// `\` and `/` are both separators, as everywhere in the file layer. Both searches step through
// the text character by character in the given code page, so the trail byte of a double-byte
// character (which can be 0x5C) is never taken for a separator.
//
// Pure functions of their arguments; any thread may call them.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/CodePage.h"

namespace platform {

inline bool IsPathSeparator(char ch) { return ch == '\\' || ch == '/'; }

// Position of the last separator in `path`; npos when there is none.
std::size_t LastSeparator(std::string_view path, CodePage cp);

// True when some component of `path` is exactly "..": a part between separators or at either
// end. A name with one could reach outside the folder it is meant to stay in.
bool HasTwoDotComponent(std::string_view path, CodePage cp);

// True when some component of `path` names a Windows device: CON, PRN, AUX, NUL, COM0 to COM9,
// LPT0 to LPT9 (COM and LPT with a superscript 1, 2 or 3 too), CONIN$ or CONOUT$, in any ASCII
// case, alone or with an extension ("aux.txt"), a stream name ("nul:x"), blanks before either
// ("con .txt") or trailing dots and blanks. Windows opens such a name as the device wherever it
// stands, so no file of that name can be written or read there.
bool HasDeviceNameComponent(std::string_view path, CodePage cp);

}  // namespace platform
