// What a Win32 failure means to the launcher's callers: the zip reader's file-error causes, and
// the errno values that callers written against the C runtime read after a failed call.
#pragma once

#include <string>

#include "platform/CFile.h"

namespace platform {

// The cause that best matches a GetLastError code.
CFileException::Cause CauseFromWin32Error(unsigned long error);

// The errno value that best matches a GetLastError code (EIO when nothing closer fits).
int ErrnoFromWin32Error(unsigned long error);

// Sets errno from GetLastError and returns false: the form every failing call here ends with,
// so a caller that reports errno names the real cause.
bool FailWithLastError();
// The same for a failure about the file `subject`, which LastErrorText's words then name where
// they have a place for a file ("%1 is not a valid Win32 application").
bool FailWithLastError(const std::string& subject);

}  // namespace platform
