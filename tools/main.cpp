// merovel-release: the tool for whoever runs the update server. It writes a release as a
// static site and shows exactly what the launcher will do with it: digests, manifest entries,
// unpacked packages, what a served site really delivers.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "CommandTable.h"
#include "Outcome.h"

namespace release_tool {

// Built on the first call, so the table exists even when another source file's static initializer
// asks for it; the order of such initializers across files is not fixed, and a plain global could
// still be unconstructed then. The reference lets callers add to the one shared table.
std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

void Note(const char* command, const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", command, line.c_str());
}

}  // namespace release_tool

namespace {

using release_tool::Command;

std::vector<Command> SortedCommands() {
  // `auto` drops the reference, so the sort works on a copy and leaves the shared table, and
  // pointers FindCommand gave out, as they were.
  auto commands = release_tool::Commands();
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
  return commands;
}

// The pointer leads into the shared table itself, so it holds only until a command is added. Null
// means no name matches exactly.
const Command* FindCommand(const std::string& name) {
  for (const auto& command : release_tool::Commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: merovel-release COMMAND [ARGS...]\n"
               "       merovel-release help [COMMAND] | --help | -h | --version\n\n"
               "commands:\n");
  for (const auto& command : SortedCommands()) {
    std::fprintf(out, "  %s %s\n      %s\n", command.name, command.usage, command.summary);
  }
  std::fprintf(out, "\n'merovel-release help COMMAND' or 'COMMAND --help' shows its options.\n\n%s",
               release_tool::kExitStatusHelp);
}

void PrintCommandHelp(const Command& command) {
  std::printf("usage: merovel-release %s %s\n\n%s\n", command.name, command.usage, command.summary);
  if (command.details != nullptr && command.details[0] != '\0') {
    std::printf("\n%s", command.details);
  }
  std::printf("\n%s", release_tool::kExitStatusHelp);
}

bool IsHelpOption(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// A command's own --help or -h, anywhere before a "--" that ends its options.
bool AsksForHelp(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    // With `unpack -- --help` the scan stops here and the command gets `--help` as an argument.
    // With `verify --deep --help` it counts as help, since option values are not told apart.
    if (arg == "--") return false;
    if (IsHelpOption(arg)) return true;
  }
  return false;
}

// Standard output is buffered, so an error such as a full disk may come to light only at this
// flush. It then replaces the given status, so lost help or version text does not exit as success.
int Finish(int status) {
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "merovel-release: standard output: %s\n", std::strerror(errno));
    return release_tool::kFailed;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return release_tool::kUsageError;
  }
  const std::string first = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (IsHelpOption(first) || (first == "help" && args.empty())) {
    PrintUsage(stdout);
    return Finish(release_tool::kDone);
  }
  if (first == "--version") {
    std::printf("merovel-release %s\n", MEROVEL_VERSION);
    return Finish(release_tool::kDone);
  }
  if (first == "help") {
    // Bare `help` has returned above, so args[0] exists here. More than one name ends in the same
    // error as an unknown command.
    const Command* command = args.size() == 1 ? FindCommand(args[0]) : nullptr;
    if (command == nullptr) {
      std::fprintf(stderr, "merovel-release help: no command '%s'\n", args[0].c_str());
      PrintUsage(stderr);
      return release_tool::kUsageError;
    }
    PrintCommandHelp(*command);
    return Finish(release_tool::kDone);
  }
  const Command* command = FindCommand(first);
  if (command == nullptr) {
    std::fprintf(stderr, "merovel-release: unknown command '%s'\n", first.c_str());
    PrintUsage(stderr);
    return release_tool::kUsageError;
  }
  // Checked after the lookup and before the run: help needs a known command, whose own code then
  // never sees the request.
  if (AsksForHelp(args)) {
    PrintCommandHelp(*command);
    return Finish(release_tool::kDone);
  }
  const release_tool::Outcome outcome = command->run(args);
  for (const std::string& line : outcome.lines) {
    std::fprintf(stderr, "merovel-release %s: %s\n", command->name, line.c_str());
  }
  const int status = outcome.status;
  // Refused input shares the usage error's exit status but returns before the usage lines, which
  // are for a wrong command line.
  if (status == release_tool::kRefusedInput) return release_tool::kUsageError;
  if (status == release_tool::kUsageError) {
    std::fprintf(stderr, "usage: merovel-release %s %s\n", command->name, command->usage);
    std::fprintf(stderr, "('merovel-release help %s' shows its options)\n", command->name);
  }
  return status;
}
