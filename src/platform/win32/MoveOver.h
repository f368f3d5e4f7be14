// Moving a new file over a target on Windows, shared by the file layer's replacements and the
// staged commit.
#pragma once

#include <string>

namespace platform {

// Moves `from` over `to` (both as WidePath gives them), through the disk's write cache. A
// target that is an executable in use cannot be replaced or deleted, but it can be renamed: it
// is moved aside to its name followed by kMovedAsideSuffix (StagedReplace.h) first, and removed
// at once where nothing holds it any more, or else by a later start (RemoveMovedAside). False
// with the system's error set on failure; `to` is then as it was.
bool MoveOver(const std::wstring& from, const std::wstring& to);

}  // namespace platform
