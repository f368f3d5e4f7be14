// One small file class for the zip reader: open for reading or create for writing, with every
// failure thrown as a CFileException that names the cause, errno and the path.
//
// The object owns its descriptor and closes it in its destructor. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace platform {

class CFileException : public std::exception {
 public:
  enum Cause {
    none = 0,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };

  CFileException(Cause cause, int osError, std::string path)
      : cause_(cause), osError_(osError), path_(std::move(path)), message_(Describe()) {}

  Cause cause() const { return cause_; }
  int osError() const { return osError_; }
  const std::string& path() const { return path_; }
  // "PATH: reason" for messages.
  std::string Describe() const;
  // Describe's text, kept from the throw: a handler that knows only std::exception names the
  // same file and cause as one that knows this type.
  const char* what() const noexcept override { return message_.c_str(); }

  // The cause that best matches an errno value.
  static Cause CauseFromErrno(int error);

 private:
  Cause cause_;
  int osError_;
  std::string path_;
  std::string message_;
};

class CFile {
 public:
  enum OpenMode {
    modeRead = 0x0000,         // existing file, read only; writers are not shut out
    modeCreateWrite = 0x1001,  // created, or emptied when it exists; a symbolic
                               // link at the name is never followed (fails)
    modeCreateNew = 0x3001,    // created; fails when anything exists at the name
  };

  CFile() = default;
  // Opens or throws CFileException. The open never waits: a folder, a FIFO or a socket at the
  // name fails at once.
  CFile(const std::string& path, OpenMode mode);
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  virtual ~CFile();

  // Opens or throws; a file held before is closed first.
  void Open(const std::string& path, OpenMode mode);
  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to `count` bytes; fewer only at the end of the file. Throws on a read error.
  std::size_t Read(void* buffer, std::size_t count);
  // Writes every byte or throws (a full disk throws diskFull).
  void Write(const void* buffer, std::size_t count);
  // Moves to `offset` from the start; returns the new position. Throws badSeek.
  std::uint64_t SeekFromStart(std::uint64_t offset);
  std::uint64_t GetLength() const;
  // Closes; a failing close of a written file throws (the data may not be on disk).
  void Close();
  // The absolute path fixed at the open.
  const std::string& GetFilePath() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform
