// The program folder: the folder of the running executable, ending with a separator. Every
// path the launcher uses is anchored there. Called on the startup worker only.
#pragma once

#include <string>

namespace update {

// The program folder as the system names it, up to and including the executable path's last
// separator; empty when the path holds none.
std::string GetModuleDir();

// As GetModuleDir, and the folder becomes the current directory (a failure goes unnoticed:
// relative paths then resolve against whatever the current directory was).
std::string EnterModuleDir();

// Creates every folder along `path`, from the root down. Slashes and backslashes both separate,
// and a run of separators counts as one; the path reaches the file layer unconverted. The last
// component is created only when the path ends with a separator, so a path that ends in a file name
// creates the folders the file needs. Result 1 when the path is not absolute (nothing is created),
// 0 otherwise, whatever the single creations gave.
int CreateDirectoryChain(std::string path);

}  // namespace update
