// merovel-release: the tool for whoever runs the update server. It shows exactly what the
// launcher will do with a release: digests, manifest entries, unpacked packages.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CommandTable.h"

namespace release_tool {

std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

}  // namespace release_tool

namespace {

void PrintUsage() {
  auto commands = release_tool::Commands();
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
  std::fprintf(stderr, "usage: merovel-release COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& command : commands) {
    std::fprintf(stderr, "  %s %s\n      %s\n", command.name, command.usage, command.summary);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage();
    return release_tool::kUsageError;
  }
  for (const auto& command : release_tool::Commands()) {
    if (std::strcmp(command.name, argv[1]) != 0) continue;
    const int status = command.run(std::vector<std::string>(argv + 2, argv + argc));
    if (status == release_tool::kRefusedInput) return release_tool::kUsageError;
    if (status == release_tool::kUsageError) {
      std::fprintf(stderr, "usage: merovel-release %s %s\n", command.name, command.usage);
    }
    return status;
  }
  std::fprintf(stderr, "merovel-release: unknown command '%s'\n", argv[1]);
  PrintUsage();
  return release_tool::kUsageError;
}
