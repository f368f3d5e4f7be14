// Whatever stands at one of the launcher's own names in the program folder and is no regular
// file of its own: a link, a folder, a FIFO, a socket, a device node, or a file with another
// hard link (whose other name may lie outside the folder). The launcher only ever makes
// regular files with one name there, so such an object was planted, or left by an older
// launcher; until it is gone it can hang a start, lead a write outside the folder, or stop
// every update. It is
// removed (a link itself, never what it leads to) or, for a folder that holds anything, moved
// aside, so that nothing in it is lost; the log says so once.
//
// Threads: the startup worker only.
#pragma once

#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "update/PassLog.h"

namespace update {

// "a folder", "a symbolic link", "a FIFO", "a socket", "a device", "a file", "a file with
// another hard link"; "nothing" for a missing name.
std::string DescribeObject(platform::ObjectKind kind);

// Makes `name` (a path of the launcher's own) free for its regular file: a link, FIFO, socket,
// device node or file with another hard link there is removed (that name only), an empty
// folder too, and a folder that holds anything is
// renamed to `name` + kAsideSuffix (or the first of ".aside2"... not taken). Returns the line
// for the log: what stood there and what became of it, or why it could not be cleared; empty
// when a regular file or nothing stands there.
std::string ClearPlantedObject(const std::string& name);

// ClearPlantedObject for each of `names`, each line it gives noted in `log`.
void ClearPlantedObjects(const std::vector<std::string>& names, PassLog& log);

}  // namespace update
