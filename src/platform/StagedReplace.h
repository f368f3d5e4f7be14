// Replacing many files together: each new file is first staged beside its target, then all of
// them are made durable with one barrier, and only then renamed over their targets. A crash
// before the renames leaves every target old; a crash during them leaves each target old or
// new, never torn.
//
// Paths as in FileSystem.h. None of these functions throws; each failure leaves its reason for
// LastErrorText (FileSystem.h).
#pragma once

#include <string>
#include <vector>

namespace platform {

// Puts `source` at `staged` (a name in `target`'s folder), by a rename where one can do it and
// by a copy otherwise (then `source` may stay). Whatever file sits at `staged` is replaced, a link
// included, which is never followed; a folder there makes it fail, as does anything but a file
// in `target`'s place. Nothing is flushed: that is MakeDurable's. False on failure, and then
// nothing new is left at `staged`.
bool StageFile(const std::string& source, const std::string& staged, const std::string& target);

// One durability barrier for all of `files`: once it returns true, their content and names
// survive a power cut. False when that could not be made sure of.
bool MakeDurable(const std::vector<std::string>& files);

// Renames `staged` over `target` in one step. The new file gets the old target's read, write
// and execute bits (its attributes on Windows, read-only included), or keeps its own for a new
// target; never a set-user-ID, set-group-ID or sticky bit (StageFile applies them). A
// file in `target`'s place is replaced, an executable in use included (on Windows it is moved
// aside first, below); a folder is not. False on failure, and then `target` is as it was.
bool RenameOver(const std::string& staged, const std::string& target);

// What the name of a file in use gets when Windows lets it be renamed but not replaced or
// deleted (a running program): it is moved aside to "<target>.~old" so that the new file can
// take its name, and removed as soon as nothing holds it.
inline constexpr char kMovedAsideSuffix[] = ".~old";

// Removes what a replacement of `target` moved aside (kMovedAsideSuffix) while it was in use,
// once nothing holds it any more. Best effort and quiet: a file still held stays for a later
// call. Nothing to do where files in use are replaced in place (POSIX).
void RemoveMovedAside(const std::string& target);

// Makes the renames in `folder` durable. Best effort: nothing to report when it cannot.
void SyncFolder(const std::string& folder);

}  // namespace platform
