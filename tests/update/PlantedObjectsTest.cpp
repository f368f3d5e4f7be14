#include "update/PlantedObjects.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/InstallationLock.h"
#include "support/RecordingLogSink.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "update/PassStart.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
namespace fs = std::filesystem;

constexpr char kUrl[] = "http://127.0.0.1:9/qtpd/main.asp?flag=u&Ver=201";

// The pass's configuration for kUrl, waiting `waitMs` at the most for another launcher's pass.
update::PassConfig WaitingConfig(std::int64_t waitMs) {
  update::PassConfig config;
  config.manifestUrl = kUrl;
  config.launcherVersion = "1.0.0.8";
  config.otherPassWaitMs = waitMs;
  return config;
}

void MakeSocket(const std::string& path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(listener);
}

// A folder made read-only by a bind mount of its own (permission bits do not stop root), so
// that nothing in it can be removed or renamed. Unmounted when the object goes.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(const std::string& folder) : folder_(folder) {
    mounted_ = std::system(("mount --bind " + folder + " " + folder).c_str()) == 0 &&
               std::system(("mount -o remount,ro,bind " + folder).c_str()) == 0;
  }
  ~ReadOnlyMount() { std::system(("umount " + folder_).c_str()); }
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// Each object that may stand at one of the launcher's own names, in the program folder that is
// the current directory, beside a file and a folder outside it that no clearing may touch.
class PlantedObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outside_.Write("target.txt", "outside\n");
    outside_.Write("folder/held.txt", "outside\n");
    fs::create_directory(program_ / "data");
  }

  std::vector<std::string> Lines() const { return lines_; }

  update::PassLog Log() {
    return update::PassLog(std::make_unique<testing_support::RecordingLogSink>(lines_));
  }

  TempDir program_;
  TempDir outside_;
  testing_support::ScopedCurrentDirectory inProgram_{program_.path()};
  std::vector<std::string> lines_;
};

TEST_F(PlantedObjectsTest, WhateverIsNoFileIsRemovedOrMovedAside) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    const char* note;   // after the name
    const char* aside;  // where what the folder held is now, or null
  };
  const Case cases[] = {
      {"data\\file", [&](const std::string& at) { program_.Write(at, "mine\n"); }, "", nullptr},
      {"data\\missing", [](const std::string&) {}, "", nullptr},
      {"data\\link",
       [&](const std::string& at) { fs::create_symlink(outside_ / "target.txt", at); },
       " was a symbolic link, not a file: removed", nullptr},
      {"data\\folder-link",
       [&](const std::string& at) { fs::create_directory_symlink(outside_ / "folder", at); },
       " was a symbolic link, not a file: removed", nullptr},
      // Only this name goes: the file outside keeps its own.
      {"data\\hard-link",
       [&](const std::string& at) { fs::create_hard_link(outside_ / "target.txt", at); },
       " was a file with another hard link, not a file of its own: removed", nullptr},
      {"data\\fifo", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       " was a FIFO, not a file: removed", nullptr},
      {"data\\socket", [](const std::string& at) { MakeSocket(at); },
       " was a socket, not a file: removed", nullptr},
      {"data\\empty", [](const std::string& at) { fs::create_directory(at); },
       " was a folder, not a file: removed", nullptr},
      {"data\\held", [&](const std::string& at) { program_.Write(at + "/held.txt", "held\n"); },
       " was a folder, not a file: moved aside to data\\held.aside", "data/held.aside"},
      // An older folder moved aside keeps its name; the next goes beside it.
      {"data\\again",
       [&](const std::string& at) {
         program_.Write(at + "/held.txt", "held\n");
         program_.Write(at + ".aside/older.txt", "older\n");
       },
       " was a folder, not a file: moved aside to data\\again.aside2", "data/again.aside2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string native = platform::ToNativePath(c.name);
    c.plant(native);
    const std::string note = update::ClearPlantedObject(c.name);
    EXPECT_EQ(note, *c.note == '\0' ? "" : c.name + std::string(c.note));
    const platform::ObjectKind left = platform::ObjectAt(native);
    EXPECT_TRUE(left == platform::ObjectKind::Missing || left == platform::ObjectKind::File);
    if (c.aside != nullptr) {
      EXPECT_EQ(ReadFile(program_ / (std::string(c.aside) + "/held.txt")), "held\n");
    }
    // Nothing more to say at the next start.
    EXPECT_EQ(update::ClearPlantedObject(c.name), "");
  }
  EXPECT_EQ(ReadFile(program_ / "data/file"), "mine\n");
  EXPECT_EQ(ReadFile(program_ / "data/again.aside/older.txt"), "older\n");
  EXPECT_EQ(ReadFile(outside_ / "target.txt"), "outside\n");
  EXPECT_EQ(ReadFile(outside_ / "folder/held.txt"), "outside\n");
}

TEST_F(PlantedObjectsTest, WhatCannotBeClearedSaysWhy) {
  program_.Write("data/launcher.lock/held.txt", "held\n");
  ReadOnlyMount readOnly(program_ / "data");
  ASSERT_TRUE(readOnly.mounted()) << "a bind mount needs root";
  EXPECT_EQ(update::ClearPlantedObject("data\\launcher.lock"),
            "data\\launcher.lock is a folder, not a file, and cannot be moved aside: "
            "Read-only file system");
}

// The log's and the lock's names are cleared before the lock is taken, and the log names the
// real reason when it cannot be: never "another launcher" for a folder in the lock's place.
TEST_F(PlantedObjectsTest, BeginPassClearsTheLockAndTheLogAndNamesTheRealCause) {
  fs::create_symlink(outside_ / "target.txt", program_ / "data/launcher.lock");
  ASSERT_EQ(::mkfifo((program_ / "data/launcher.log").c_str(), 0600), 0);
  {
    update::PassLog log = Log();
    platform::InstallationLock lock;
    EXPECT_TRUE(update::BeginPass(lock, WaitingConfig(0), log));
    EXPECT_TRUE(lock.Held());
  }
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(Lines()[0].rfind("start: launcher ", 0), 0u) << Lines()[0];
  EXPECT_EQ(Lines()[1], "data\\launcher.log was a FIFO, not a file: removed");
  EXPECT_EQ(Lines()[2], "data\\launcher.lock was a symbolic link, not a file: removed");
  EXPECT_EQ(ReadFile(outside_ / "target.txt"), "outside\n");

  struct Case {
    const char* name;
    std::function<void()> before;
    std::string reason;
  };
  platform::InstallationLock holder;
  const Case cases[] = {
      {"another launcher holds it", [&] { ASSERT_TRUE(holder.Acquire("data\\launcher.lock", 0)); },
       "another launcher's pass still runs"},
      {"no data folder",
       [&] {
         holder.Release();
         fs::remove_all(program_ / "data");
       },
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    lines_.clear();
    update::PassLog log = Log();
    platform::InstallationLock lock;
    EXPECT_FALSE(update::BeginPass(lock, WaitingConfig(100), log));
    ASSERT_EQ(Lines().size(), 2u);
    EXPECT_EQ(Lines()[1], "data\\launcher.lock cannot be taken (" + c.reason + "): no pass");
  }

  // A folder that cannot be moved aside: the log says so, and that it stands in the way.
  program_.Write("data/launcher.lock/held.txt", "held\n");
  ReadOnlyMount readOnly(program_ / "data");
  ASSERT_TRUE(readOnly.mounted()) << "a bind mount needs root";
  lines_.clear();
  update::PassLog log = Log();
  platform::InstallationLock lock;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(update::BeginPass(lock, WaitingConfig(60000), log));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(Lines()[1],
            "data\\launcher.lock is a folder, not a file, and cannot be moved aside: "
            "Read-only file system");
  EXPECT_EQ(Lines()[2],
            "data\\launcher.lock cannot be taken (a folder stands in its place): no pass");
}

}  // namespace
