// Process-wide settings a test changes for its own duration only: an environment variable and
// the current directory. Each is put back when the object goes, so a failed assertion that
// leaves the test early never leaves the process changed for the tests after it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testing_support {

// Sets `name` to `value` (or removes it, for a null value) until the object goes; the value it
// had before, or its absence, comes back then.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    Set(value);
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
  ~ScopedEnvironmentVariable() { Set(previous_ ? previous_->c_str() : nullptr); }

 private:
  void Set(const char* value) const {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), value != nullptr ? value : "");  // "" removes it
#else
    if (value != nullptr) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> previous_;
};

// Makes `path` the current directory until the object goes. Throws std::runtime_error when it
// cannot, so the test fails there rather than run somewhere else.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::filesystem::path& path)
      : previous_(std::filesystem::current_path()) {
    std::error_code error;
    std::filesystem::current_path(path, error);
    if (error) {
      throw std::runtime_error("cannot enter " + path.string() + ": " + error.message());
    }
  }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;
  ~ScopedCurrentDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }

  const std::filesystem::path& previous() const { return previous_; }

 private:
  std::filesystem::path previous_;
};

}  // namespace testing_support
