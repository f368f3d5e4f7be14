// Moving a new file over a target on Windows, shared by the file layer's replacements and the
// staged commit.
#pragma once

#include <string>

namespace platform {

// Moves `from` over `to`, through the disk's write cache. A target that is an executable in use
// cannot be replaced or deleted, but it can be renamed: it is moved aside first and removed as
// soon as nothing holds it any more (at the latest at the next start of the system). False with
// the system's error set on failure; `to` is then as it was.
bool MoveOver(const std::string& from, const std::string& to);

}  // namespace platform
