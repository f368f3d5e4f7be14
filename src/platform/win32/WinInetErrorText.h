// WinINet's own words for a failure, for the log: in UTF-8 like every text of the launcher,
// whatever the system's ANSI code page.
#pragma once

#include <string>

namespace platform {

// The message of a GetLastError code after a WinINet call, from WinINet's own table for its
// codes (12000 and up), else the system's, followed by "(error N)"; just "error N" when neither
// knows the code.
std::string WinInetErrorText(unsigned long error);

}  // namespace platform
