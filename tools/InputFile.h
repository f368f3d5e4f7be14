// Opening the files the tool reads without ever waiting on one: a FIFO named as a manifest, a
// page, a key or an archive would hold an ordinary open until some writer came. Every file is
// opened without blocking and checked to be a regular file before a byte is read.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace release_tool {

enum class InputStatus {
  Ok,
  Missing,     // nothing of that name
  NotRegular,  // a FIFO, socket or device; or a link where none is followed
  Folder,      // a folder: a file that cannot be read, as ever
  Unreadable,  // it exists but could not be opened or read
};

// How links at the file's own name are taken: a file the user named may be reached through
// one; a file inside the site's own folders never is.
enum class LinkRule { Follow, Refuse };

// Opens `path` for reading without blocking and returns a descriptor in blocking mode that
// reads a regular file, or -1 with `status` and `error` ("PATH: not a regular file ...").
int OpenRegularFile(const std::string& path, LinkRule links, InputStatus& status,
                    std::string& error);

struct StreamCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
// A stream the holder closes by letting it go.
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// Closes `stream` now, so that a failing close (the last write of a full disk) is seen.
inline bool CloseStream(Stream& stream) { return std::fclose(stream.release()) == 0; }

// The same as a stream for reading, or null with `error` set.
Stream OpenRegularStream(const std::string& path, LinkRule links, std::string& error);

// What `path` is, found without blocking, for a file that another layer then opens by its
// name: Ok for a regular file.
InputStatus ExamineFile(const std::string& path, LinkRule links, std::string& error);

// Reads the whole regular file at `path`. Anything other than Ok leaves `error` naming the
// file and the cause.
InputStatus ReadRegularFile(const std::string& path, LinkRule links, std::string& content,
                            std::string& error);

// The exit status for a file that could not be read: refused input (a FIFO, a device, a link)
// or a failure (missing, a folder, unreadable).
int ExitStatusOf(InputStatus status);

}  // namespace release_tool
