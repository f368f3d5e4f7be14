// What a command, or one of its phases, came to: the exit status (CommandTable.h) and the
// lines that say why. Phases return one instead of printing, so that main writes every
// failure the same way and once, after the work has stopped: progress line cleared, files of
// a failed publish removed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "CommandTable.h"

namespace release_tool {

struct Outcome {
  int status = kDone;
  // Printed on standard error, each as "merovel-release COMMAND: LINE". A failure may have
  // none when the command already reported it on standard output (verify's bad files).
  std::vector<std::string> lines;

  bool Ok() const { return status == kDone; }
};

inline Outcome Done() { return {}; }
inline Outcome Fail(int status, std::string line) { return {status, {std::move(line)}}; }

// Says something on standard error that is no failure: the work goes on.
void Note(const char* command, const std::string& line);

}  // namespace release_tool
