#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/posix/FileDescriptor.h"

extern char** environ;

namespace platform {

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
  const std::string native = ToNativePath(program);
  // The execute bit goes only to a regular file standing at the name itself, changed through
  // a descriptor of that very file: never through a link, whose file may lie anywhere.
  FileDescriptor file(::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (file.valid() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      !(st.st_mode & S_IXUSR)) {
    ::fchmod(file.get(), (st.st_mode & 0777) | S_IXUSR);
  }
  file.Close();

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(native.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // A session of its own: the program outlives the launcher and no signal meant for the
  // launcher's terminal reaches it. Nothing waits for it; once the launcher exits, init reaps it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int rc = ::posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) errno = rc;  // for LastErrorText
  return rc == 0;
}

}  // namespace platform
