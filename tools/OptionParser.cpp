/*
 * Options are declared first, each with a pointer to the caller's variable, and Parse then walks
 * the arguments once and writes through those pointers. The targets must therefore outlive the
 * call to Parse. Values are stored as they are met, so after a usage error the options before the
 * faulty one are already set.
 */
#include "OptionParser.h"

namespace release_tool {

void OptionParser::Flag(const char* name, bool* target) {
  // Exactly one of the three target pointers is set in each declared option; Parse tells the kinds
  // apart by which one is not null.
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
  // If a name is declared twice, the first declaration is the one found.
  for (const Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

Outcome OptionParser::Parse(const std::vector<std::string>& args,
                            std::vector<std::string>* positional) const {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" counts as positional, and after "--" so does everything else, dashes or not.
    const bool looksLikeOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!looksLikeOption) {
      if (positional == nullptr) {
        return Fail(kUsageError, "unexpected argument '" + arg + "'");
      }
      positional->push_back(arg);
      continue;
    }
    // Only the first "=" splits: "--out=a=b" gives the name "--out" and the value "a=b". Without
    // one, substr up to npos takes the whole argument.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const Option* option = Find(name);
    if (option == nullptr) {
      return Fail(kUsageError, "unknown option '" + name + "'");
    }
    if (option->flag != nullptr) {
      if (equals != std::string::npos) {
        return Fail(kUsageError, name + " takes no value");
      }
      *option->flag = true;
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is the value even when it starts with a dash. An empty value can be
      // given as "--name=".
      value = args[++i];
    } else {
      return Fail(kUsageError, name + " needs a value");
    }
    if (option->value != nullptr) {
      *option->value = value;
    } else {
      option->values->push_back(value);
    }
  }
  return Done();
}

}  // namespace release_tool
