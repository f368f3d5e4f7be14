// Starting another program.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Starts `program` with `arguments`, detached in its own session, with the current directory
// as its working directory. "Open" means run it: a file that lacks the owner's execute bit
// gets it first, but only a file standing at the name itself; nothing is changed through a
// link. Nothing waits for the program. False when the start could not be made.
bool StartDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace platform
