/*
 * Matches command-line arguments against a table of declared options and writes the values
 * straight into the caller's variables. Flag, Value and Repeated fill the table and must run
 * before Parse, which looks each name up through Find. The table holds bare pointers, so the
 * targets have to outlive the Parse call.
 */
#include "OptionParser.h"

#include <cstdio>

namespace release_tool {

// `name` is compared whole, so it must be declared with its dashes. Each declaration sets exactly
// one of the three target pointers, and Parse picks its action by which one is set.
void OptionParser::Flag(const char* name, bool* target) {
  Option option;
  option.name = name;
  option.flag = target;
  options_.push_back(option);
}

void OptionParser::Value(const char* name, std::string* target) {
  Option option;
  option.name = name;
  option.value = target;
  options_.push_back(option);
}

void OptionParser::Repeated(const char* name, std::vector<std::string>* target) {
  Option option;
  option.name = name;
  option.values = target;
  options_.push_back(option);
}

const OptionParser::Option* OptionParser::Find(const std::string& name) const {
  for (const Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Values are stored as they are met, so after a false return some targets may already have
// changed.
bool OptionParser::Parse(const std::vector<std::string>& args,
                         std::vector<std::string>* positional) const {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument count as positional.
    const bool looksLikeOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!looksLikeOption) {
      if (positional == nullptr) {
        std::fprintf(stderr, "%s: unexpected argument '%s'\n", command_.c_str(), arg.c_str());
        return false;
      }
      positional->push_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    // The first '=' splits the argument: "--out=a=b" gives the name "--out" and the value "a=b".
    // Without one, `equals` is npos and substr takes the whole argument.
    const std::string name = arg.substr(0, equals);
    const Option* option = Find(name);
    if (option == nullptr) {
      std::fprintf(stderr, "%s: unknown option '%s'\n", command_.c_str(), name.c_str());
      return false;
    }
    if (option->flag != nullptr) {
      if (equals != std::string::npos) {
        std::fprintf(stderr, "%s: %s takes no value\n", command_.c_str(), name.c_str());
        return false;
      }
      *option->flag = true;
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Taken even if it begins with '-', so "--" right after such an option is its value.
      value = args[++i];
    } else {
      std::fprintf(stderr, "%s: %s needs a value\n", command_.c_str(), name.c_str());
      return false;
    }
    if (option->value != nullptr) {
      *option->value = value;
    } else {
      option->values->push_back(value);
    }
  }
  return true;
}

}  // namespace release_tool
