// When two paths name one target. The walk holds back an entry whose target a download still
// running may write, the launcher's own names are recognised in every spelling, the commit
// finds a target it has staged already under another spelling, and the decision knows the
// stored manifest by another way: they all ask the two questions here, so that they never
// disagree.
//
// Pure functions; any thread may use them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"

namespace update {

// The components of `path` as the file system resolves them, stepping character by character
// in the active code page (so a GBK trail byte is never a separator and never changes case):
// either separator, no empty or "." components, no trailing dots or blanks (Windows opens
// "launcher.lock. " as "launcher.lock"; ".." stays as it is), and ASCII letters in lower case.
std::vector<std::string> ResolvedComponents(std::string_view path);
// The same in the code page `cp`.
std::vector<std::string> ResolvedComponents(std::string_view path, platform::CodePage cp);

// The components joined by '/': two paths with one key may name one target, whatever their
// spelling. Where the file system tells letters of different case or trailing dots apart, two
// such paths may still be two files; whoever would join them confirms with the file system.
std::string TargetKey(std::string_view path);

// The key two paths share exactly when this system opens them as one file, whatever the disk
// holds: TargetKey's on Windows, where letter case and trailing dots and blanks make no other
// name ("Readme.txt" and "README.TXT", "a.exe." and "a.exe"); elsewhere the components as
// written, separators and "." components aside.
std::string SameFileKey(std::string_view path);
// The same in the code page `cp`: the manifest's own GBK path gives the key its file name
// gives, since the two spell the same characters and only ASCII ones count.
std::string SameFileKey(std::string_view path, platform::CodePage cp);

// True when `a` and `b` are one target for certain: the same text once the separators are
// the system's, or one existing file to the file system (another spelling on a file system
// that ignores case, a link). Two paths with different keys can still be one target this way.
bool IsSameTarget(const std::string& a, const std::string& b);

}  // namespace update
