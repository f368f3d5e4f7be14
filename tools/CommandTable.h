// The publisher's tool's commands. Each command lives in commands/ and adds itself to the
// table with a static CommandRegistration, so a new command is one new file.
#pragma once

#include <string>
#include <vector>

namespace release_tool {

struct Command {
  const char* name;
  const char* usage;    // arguments after the command's name, for the usage message
  const char* summary;  // one line
  // Arguments after the command's name. Returns the process's exit status; 2 means a usage
  // error, after which the tool prints the usage message.
  int (*run)(const std::vector<std::string>& args);
};

std::vector<Command>& Commands();

struct CommandRegistration {
  explicit CommandRegistration(const Command& command) { Commands().push_back(command); }
};

// Exit status for a wrong or missing argument; the tool prints the usage message.
inline constexpr int kUsageError = 2;

// Returned by a command that has already said why it refuses its input: the tool exits with
// status 2 as for a usage error, without the usage message.
inline constexpr int kRefusedInput = -2;

}  // namespace release_tool
