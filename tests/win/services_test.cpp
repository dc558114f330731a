// Named mutexes, temporary files, the module path and common controls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/text/utf.h"
#include "platform/win/file_lock.h"
#include "platform/win/sync.h"
#include "platform/win/system.h"
#include "tests/support/test_support.h"

namespace {

using movra::text::ToUtf16;
using movra::text::ToUtf8;

// Gives each test a private runtime folder, so its locks and temporary files cannot meet those of
// a running program.
class Services : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }
  movra::test::TempDir dir_;
};

TEST_F(Services, MutexExistsWhileAnyHandleLivesAlsoAcrossAKill) {
  const char16_t* name = u"{movra-test-mutex} with\\odd/chars";
  // TRUE asks for ownership at once, but only the call that creates the mutex gets it. The space,
  // backslash and slash in the name must not upset how it is stored.
  HANDLE first = CreateMutexW(nullptr, TRUE, name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateMutexW(nullptr, TRUE, name);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(ReleaseMutex(first));
  EXPECT_FALSE(ReleaseMutex(second));  // the second handle never owned it
  // Once both handles are closed the name is free again; the child below relies on that to be the
  // creator.
  CloseHandle(first);
  CloseHandle(second);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    HANDLE h = CreateMutexW(nullptr, TRUE, name);
    // The answer doubles as a signal: the parent's read blocks until the child holds the mutex,
    // and pause keeps it held until the kill.
    const char c = h && GetLastError() == ERROR_SUCCESS ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  HANDLE while_alive = CreateMutexW(nullptr, TRUE, name);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(while_alive);
  // SIGKILL leaves the child no chance to release anything. Waiting for it makes sure its
  // descriptors are closed before the name is tried again.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  HANDLE after = CreateMutexW(nullptr, TRUE, name);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(after);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(Services, ARuntimeFolderOthersCanWriteIsNotUsed) {
  movra::test::TempDir home;
  setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
  // Anyone may now write into the runtime folder, which must make the mutex go elsewhere and leave
  // no trace there.
  chmod(dir_.path().c_str(), 0777);
  HANDLE h = CreateMutexW(nullptr, TRUE, u"{movra-test-open}");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/movra"));
  // The user's own cache folder serves instead.
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/cache/movra-runtime/m-{movra-test-open}.lock"));
  CloseHandle(h);
  unsetenv("XDG_CACHE_HOME");
  chmod(dir_.path().c_str(), 0700);
}

TEST_F(Services, TempFilesAreNewEmptyAndUnique) {
  setenv("TMPDIR", dir_.path().c_str(), 1);
  char16_t path[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(ToUtf8(path), dir_.path() + "/");
  EXPECT_GT(GetTempPathW(2, path), 2u);  // too small: the size needed

  // The short call was handed the same buffer, so the path is fetched again.
  GetTempPathW(MAX_PATH, path);
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    char16_t name[MAX_PATH];
    // The 0 asks for a fresh name and for the file to be created. Only three characters of the
    // prefix count, so "TMPX" yields names that start with "TMP".
    ASSERT_NE(GetTempFileNameW(path, u"TMPX", 0, name), 0u);
    const std::string utf8 = ToUtf8(name);
    EXPECT_TRUE(names.insert(utf8).second);
    struct stat st {};
    ASSERT_EQ(stat(utf8.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::filesystem::path(utf8).filename().string().substr(0, 3), "TMP");
  }
  char16_t name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameW(u"/nonexistent-dir", u"TMP", 0, name), 0u);
  unsetenv("TMPDIR");
}

TEST_F(Services, TempFilesStayInTheUsersOwnFolderWhereDeadOnesAreSwept) {
  // A TMPDIR others can write into is passed over.
  const std::string shared = dir_.path() + "/shared";
  std::filesystem::create_directory(shared);
  // World-writable with the sticky bit, as a shared temporary folder usually is; the sticky bit
  // does not make it acceptable.
  chmod(shared.c_str(), 01777);
  setenv("TMPDIR", shared.c_str(), 1);
  char16_t path[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, path), 0u);
  const std::string own = dir_.path() + "/movra/tmp";
  EXPECT_EQ(ToUtf8(path), own + "/");
  unsetenv("TMPDIR");
  ASSERT_GT(GetTempPathW(MAX_PATH, path), 0u);
  EXPECT_EQ(ToUtf8(path), own + "/");

  // Left by dead processes: a file nobody locks, one not yet linked; a live one's stays.
  movra::test::WriteFile(own + "/TMP0001.tmp", "stale");
  movra::test::WriteFile(own + "/.new-999999999-1", "");
  movra::test::WriteFile(own + "/TMP0002.tmp", "held");
  // The lock on this descriptor is what marks the file as in use, so it stays open until the last
  // check.
  const int held = movra::win::OpenLockFile(own + "/TMP0002.tmp");
  ASSERT_TRUE(movra::win::LockFile(held, movra::win::LockMode::kShared, false));
  char16_t name[MAX_PATH];
  // Creating a temporary file is what sweeps the folder: the stale files were written after the
  // last path query and are gone after this call.
  ASSERT_NE(GetTempFileNameW(path, u"TMP", 0, name), 0u);
  EXPECT_FALSE(std::filesystem::exists(own + "/TMP0001.tmp"));
  EXPECT_FALSE(std::filesystem::exists(own + "/.new-999999999-1"));
  EXPECT_TRUE(std::filesystem::exists(own + "/TMP0002.tmp"));
  EXPECT_TRUE(std::filesystem::exists(ToUtf8(name)));

  // A start that ends early takes its own files along, no others.
  movra::win::DiscardTempFiles();
  EXPECT_FALSE(std::filesystem::exists(ToUtf8(name)));
  EXPECT_TRUE(std::filesystem::exists(own + "/TMP0002.tmp"));
  close(held);
}

TEST_F(Services, ModuleFileNameAndCommonControls) {
  char16_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  // Tied to the name of the test's executable; renaming that target means changing it here.
  EXPECT_EQ(std::filesystem::path(ToUtf8(path)).filename().string(), "win_services_test");
  char16_t tiny[4];
  // A cut path returns the buffer's size, not the length copied: 4, for three characters and the
  // closing 0.
  EXPECT_EQ(GetModuleFileNameW(nullptr, tiny, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(tiny[3], 0);

  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&icc));
  // A size smaller than the structure must be refused.
  icc.dwSize = 4;
  EXPECT_FALSE(InitCommonControlsEx(&icc));
}

// The session bus address: kept when given, left to the libraries when the
// user's bus socket is in the runtime folder, else one that names no bus.
TEST_F(Services, TheSessionBusIsNeverLaunched) {
  const std::string socket_path = dir_.File("bus");
  // An empty address has to count as unset, which is why the last case expects the same as the one
  // before it.
  const struct {
    const char* address;  // nullptr: unset
    bool socket;
    const char* expected;
  } cases[] = {
      {"unix:path=/given", false, "unix:path=/given"},
      {nullptr, true, nullptr},
      {nullptr, false, "disabled:"},
      {"", false, "disabled:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address ? c.address : "(unset)") + (c.socket ? " with socket" : ""));
    ::unlink(socket_path.c_str());
    // The unlink above is needed because closing a bound socket leaves its file, and a second bind
    // to that path would fail. Nothing listens on it: the presence of the socket file is enough
    // for the case.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (c.socket) {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_path.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    if (c.address) ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address, 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Works on the environment itself, so the result is read back with getenv; an unset variable
    // is an expected outcome too.
    movra::win::KeepTheSessionBusFromStarting();
    const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (c.expected) EXPECT_STREQ(now, c.expected);
    else EXPECT_EQ(now, nullptr);
    ::close(fd);
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
