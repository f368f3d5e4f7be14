// The options of one command: each is declared once with where its value goes, so adding an
// option to a command is one line. Options take the form "--name VALUE" or "--name=VALUE";
// "--" ends the options, and every other argument is positional.
#pragma once

#include <string>
#include <vector>

#include "Outcome.h"

namespace release_tool {

class OptionParser {
 public:
  // A switch: present sets `*target` to true.
  void Flag(const char* name, bool* target);
  // An option with one value; given twice, the last value wins.
  void Value(const char* name, std::string* target);
  // An option that may be given many times, each value appended.
  void Repeated(const char* name, std::vector<std::string>* target);

  // Parses `args`. Positional arguments go to `positional`, or are refused when it is null.
  // A usage error names the first problem (an unknown option, a missing value, an unwanted
  // positional argument).
  Outcome Parse(const std::vector<std::string>& args, std::vector<std::string>* positional) const;

 private:
  struct Option {
    std::string name;
    bool* flag = nullptr;
    std::string* value = nullptr;
    std::vector<std::string>* values = nullptr;
  };
  const Option* Find(const std::string& name) const;

  std::vector<Option> options_;
};

}  // namespace release_tool
