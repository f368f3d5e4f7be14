// merovel-release digest FILE...: each file's digest as the launcher computes it, in the form
// md5sum prints, so a release can be checked against either.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "CommandTable.h"
#include "InputFile.h"
#include "Outcome.h"
#include "digest/Md5Digest.h"

namespace release_tool {
namespace {

// md5sum's form for a name holding a backslash or a line end: the line starts with a
// backslash and those characters are escaped, so every line stays one line.
std::string DigestLine(const std::string& digest, const std::string& name) {
  std::string escaped;
  bool needsEscape = false;
  for (const char c : name) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        needsEscape = true;
        break;
      case '\n':
        escaped += "\\n";
        needsEscape = true;
        break;
      case '\r':
        escaped += "\\r";
        needsEscape = true;
        break;
      default: escaped += c;
    }
  }
  return (needsEscape ? "\\" : "") + digest + "  " + escaped + "\n";
}

Outcome RunDigest(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  bool options = true;
  for (const std::string& arg : args) {
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      return Fail(kUsageError, "unknown option '" + arg + "'");
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return {kUsageError, {}};

  digest::Md5Digest md5;
  Outcome outcome;
  bool refused = false;
  for (const std::string& file : files) {
    // A FIFO would hold the read until a writer came: only regular files are digested.
    std::string error;
    if (ExamineFile(file, LinkRule::Follow, error) == InputStatus::NotRegular) {
      outcome.lines.push_back(error);
      refused = true;
      continue;
    }
    std::string text;
    if (md5.NativeFileMd5Hex(file, text) != 0) {
      const int cause = errno;
      outcome.lines.push_back(file + ": cannot read: " + std::strerror(cause));
      outcome.status = kFailed;
      continue;
    }
    const std::string line = DigestLine(text, file);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  if (std::fflush(stdout) != 0) {
    outcome.lines.push_back(std::string("standard output: ") + std::strerror(errno));
    outcome.status = kFailed;
    return outcome;
  }
  if (refused) outcome.status = kRefusedInput;
  return outcome;
}

const CommandRegistration kRegistration({
    "digest",
    "FILE...",
    "print each file's MD5 digest as the launcher computes it, in md5sum's format",
    "Lines are in md5sum's format, so either tool checks the other's list.\n",
    RunDigest,
});

}  // namespace
}  // namespace release_tool
