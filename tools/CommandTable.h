// The publisher's tool's commands. Each command lives in commands/ and adds itself to the
// table with a static CommandRegistration, so a new command is one new file.
#pragma once

#include <string>
#include <vector>

namespace release_tool {

struct Outcome;

struct Command {
  const char* name;
  const char* usage;    // arguments after the command's name, for the usage message
  const char* summary;  // one line
  // What `merovel-release help NAME` adds below the usage line: the options, one per line as
  // "  --option VALUE  what it does", then any notes. May be empty.
  const char* details;
  // Arguments after the command's name. Returns the exit status (below) with what to say
  // about it (Outcome.h); a usage error makes the tool print the usage line.
  Outcome (*run)(const std::vector<std::string>& args);
};

std::vector<Command>& Commands();

struct CommandRegistration {
  explicit CommandRegistration(const Command& command) { Commands().push_back(command); }
};

// Exit statuses, the same meaning in every command.
inline constexpr int kDone = 0;        // the work is done (for verify: every file matched)
inline constexpr int kFailed = 1;      // a file could not be read or written, a transfer
                                       // failed, or (verify) a file does not match
inline constexpr int kUsageError = 2;  // a wrong or missing argument; the tool prints the usage

// Returned by a command that has already said why it refuses its input (a manifest the
// launcher would refuse, a release the manifest cannot carry, overlapping folders): the tool
// exits with status 2 as for a usage error, without the usage message.
inline constexpr int kRefusedInput = -2;

// The exit statuses as the help text lists them.
inline constexpr char kExitStatusHelp[] =
    "exit status:\n"
    "  0  done\n"
    "  1  failed: a file could not be read or written, a transfer failed, or a served file\n"
    "     does not match its digest\n"
    "  2  usage error, or input refused before any work (a manifest the launcher would\n"
    "     refuse, a file the manifest cannot carry, --out and --root inside one another)\n";

}  // namespace release_tool
