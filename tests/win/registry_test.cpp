// The persistent per-user registry: values survive, other processes see
// them, a failed save keeps the old file, a corrupt file is set aside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/win/registry.h"
#include "tests/support/test_support.h"

namespace {

using movra::test::ReadFile;

// The mask leaves only the nine permission bits, so the result compares directly with an octal
// mode such as 0600.
unsigned RegistryFileMode() {
  return static_cast<unsigned>(std::filesystem::status(movra::win::RegistryFile()).permissions()) & 0777;
}

// Each test gets its own temporary data folder, so its registry starts empty and the user's real
// one is not touched.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_DATA_HOME", data_.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  // Writes the key's unnamed value and creates the key if needed. The size is in bytes and counts
  // the closing 0: "old" gives (3 + 1) * 2 = 8. The first failing call's status is returned, which
  // is how a failed save reaches the tests.
  static LSTATUS Set(const char16_t* key, const std::u16string& value) {
    HKEY k = nullptr;
    LSTATUS r = RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_READ | KEY_WRITE, nullptr, &k, nullptr);
    if (r != ERROR_SUCCESS) return r;
    r = RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(k);
    return r;
  }
  // Reads the unnamed value; an empty name means the same as the null one in Set. The result is
  // empty on failure too, so a test that must tell the two apart passes status.
  static std::u16string Get(const char16_t* key, LSTATUS* status = nullptr) {
    HKEY k = nullptr;
    LSTATUS r = RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k);
    std::u16string out;
    if (r == ERROR_SUCCESS) {
      char16_t buf[256];
      DWORD size = sizeof buf, type = 0;
      r = RegQueryValueExW(k, u"", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
      // Turns bytes back into characters without the closing 0: 22 bytes give 22 / 2 - 1 = 10. The
      // check for 2 keeps an empty value from wrapping below zero.
      if (r == ERROR_SUCCESS && type == REG_SZ && size >= 2) out.assign(buf, size / 2 - 1);
      RegCloseKey(k);
    }
    if (status) *status = r;
    return out;
  }

  movra::test::TempDir data_;
};

TEST_F(Registry, ValuesPersistAndAreSharedBetweenProcesses) {
  ASSERT_EQ(Set(u"Software\\Classes\\.flv", u"FlashVideo"), ERROR_SUCCESS);
  EXPECT_EQ(Get(u"software\\CLASSES\\.FLV"), u"FlashVideo");  // keys ignore ASCII case
  EXPECT_EQ(RegistryFileMode(), 0600u);

  HKEY k = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0, KEY_READ,
                            nullptr, &k, &disposition),
            ERROR_SUCCESS);
  // Nobody created this key by name: it came into being as the parent of .flv.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  char16_t small[2];
  DWORD size = sizeof small;
  HKEY flv = nullptr;
  ASSERT_EQ(RegOpenKeyExW(k, u".flv", 0, KEY_READ, &flv), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(flv, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
            static_cast<LSTATUS>(ERROR_MORE_DATA));
  // A buffer of 4 bytes is refused, but the size still reports what is needed: ten characters and
  // a 0, so 22 bytes.
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(RegQueryValueExW(flv, u"missing", nullptr, nullptr, nullptr, &size),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(flv);
  RegCloseKey(k);

  // The child writes through its own copy of the process, so the parent can learn of the value
  // only from the shared file. _exit skips the child's destructors, which would otherwise run on
  // its copy of the fixture.
  const pid_t child = fork();
  if (child == 0) _exit(Set(u"Software\\Classes\\FlashVideo", u"Flash 视频") == ERROR_SUCCESS ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Get(u"Software\\Classes\\FlashVideo"), u"Flash 视频");
  EXPECT_EQ(Get(u"Software\\Classes\\.flv"), u"FlashVideo");
  // The parent's key must have outlived the child's save, which shows that the child added to the
  // file rather than replacing its content.
  EXPECT_EQ(movra::win::RegistrySubkeys(HKEY_CURRENT_USER, u"Software\\Classes"),
            (std::vector<std::u16string>{u".flv", u"FlashVideo"}));
}

TEST_F(Registry, ABatchIsSavedOnceAtItsCommitAndDroppedWithout) {
  ASSERT_EQ(Set(u"Software\\B\\one", u"old"), ERROR_SUCCESS);
  const std::string before = ReadFile(movra::win::RegistryFile());
  {
    movra::win::RegistryBatch batch;
    ASSERT_EQ(Set(u"Software\\B\\one", u"new"), ERROR_SUCCESS);
    ASSERT_EQ(Set(u"Software\\B\\two", u"added"), ERROR_SUCCESS);
    EXPECT_EQ(Get(u"Software\\B\\two"), u"added");  // the batch sees its own changes
    EXPECT_EQ(ReadFile(movra::win::RegistryFile()), before);  // the file does not yet
    movra::win::RegistryBatch inner;  // joins the outer batch
    // The inner commit succeeds without writing; the file changes only when the outermost batch
    // commits.
    EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(movra::win::RegistryFile()), before);
    EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  EXPECT_EQ(Get(u"Software\\B\\one"), u"new");
  EXPECT_EQ(Get(u"Software\\B\\two"), u"added");
  {
    // Leaves its scope without a commit, so "lost" must vanish from memory as well as never reach
    // the file.
    movra::win::RegistryBatch dropped;
    ASSERT_EQ(Set(u"Software\\B\\one", u"lost"), ERROR_SUCCESS);
  }
  EXPECT_EQ(Get(u"Software\\B\\one"), u"new");
  EXPECT_EQ(Set(u"Software\\B\\one", u"later"), ERROR_SUCCESS);  // the lock went with it
  EXPECT_EQ(Get(u"Software\\B\\one"), u"later");
}

// A save waits for the disk: a value set to what it holds is not saved, in a
// batch or alone; a change of its type, data or name's case is.
TEST_F(Registry, AValueSetToWhatItHoldsIsNotSavedAgain) {
  ASSERT_EQ(Set(u"Software\\S", u"same"), ERROR_SUCCESS);
  const auto inode = [] {
    struct stat st {};
    stat(movra::win::RegistryFile().c_str(), &st);
    return st.st_ino;
  };
  const auto ino = inode();  // a save replaces the file (two saves may bring it back)
  ASSERT_EQ(Set(u"Software\\S", u"same"), ERROR_SUCCESS);
  EXPECT_EQ(inode(), ino);
  {
    movra::win::RegistryBatch batch;
    ASSERT_EQ(Set(u"Software\\S", u"same"), ERROR_SUCCESS);
    ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  EXPECT_EQ(inode(), ino);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\S", 0, KEY_WRITE, &k), ERROR_SUCCESS);
  const std::u16string same = u"same";
  const auto* bytes = reinterpret_cast<const BYTE*>(same.c_str());
  const auto size = static_cast<DWORD>((same.size() + 1) * 2);
  struct Change {
    const char16_t* name;
    DWORD type;
    DWORD size;
  };
  // Each step changes one thing against the state before it: the type, then the length from 10 to
  // 8 bytes, then a new value "v", then only the case of that name. The inode is taken again
  // before each, as each save gives a new one.
  for (const Change& c : {Change{u"", REG_BINARY, size}, Change{u"", REG_BINARY, size - 2},
                          Change{u"v", REG_BINARY, size - 2}, Change{u"V", REG_BINARY, size - 2}}) {
    const auto before = inode();
    ASSERT_EQ(RegSetValueExW(k, c.name, 0, c.type, bytes, c.size), ERROR_SUCCESS);
    EXPECT_NE(inode(), before) << "value \"" << (c.name[0] ? "v" : "") << "\" of " << c.size << " bytes";
  }
  RegCloseKey(k);
  HKEY r = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\S", 0, KEY_READ, &r), ERROR_SUCCESS);
  DWORD type = 0, got = 0;
  // The value last written as "V" is found as "v", with the 8 bytes it was given.
  EXPECT_EQ(RegQueryValueExW(r, u"v", nullptr, &type, nullptr, &got), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(got, size - 2);
  RegCloseKey(r);
}

TEST_F(Registry, AFailedSaveKeepsTheOldFile) {
  ASSERT_EQ(Set(u"Software\\Kept", u"old"), ERROR_SUCCESS);
  const std::string before = ReadFile(movra::win::RegistryFile());
  const pid_t child = fork();
  if (child == 0) {
    // Writes beyond this size fail, as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write past the limit returns an error instead of killing the
    // child. The 4000 characters cannot fit in the 16 spare bytes, and the limit binds the child
    // alone.
    rlimit limit{before.size() + 16, before.size() + 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(Set(u"Software\\Kept", std::u16string(4000, u'n')) == ERROR_SUCCESS ? 0 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 3);  // the failure is reported
  EXPECT_EQ(ReadFile(movra::win::RegistryFile()), before);
  EXPECT_EQ(Get(u"Software\\Kept"), u"old");
  int temporaries = 0;
  // Counts leftovers of the save: names that begin with "user.reg." other than the lock. The
  // registry file itself has no second dot and does not match.
  for (auto& e : std::filesystem::directory_iterator(data_.path() + "/movra/registry")) {
    temporaries += e.path().filename().string().find("user.reg.") == 0 &&
                   e.path().filename() != "user.reg.lock";
  }
  EXPECT_EQ(temporaries, 0);
}

TEST_F(Registry, ACorruptFileIsSetAsideAndStartedAfresh) {
  const std::string file = movra::win::RegistryFile();
  // No value has been set yet, so the folder for the hand-written file may not exist.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  // The first text needs its explicit length of 10, or it would end at its leading 0 byte. The
  // next two begin with a header line and go wrong after it; the last is an empty file.
  for (const std::string& garbage : {std::string("\x00\xff garbage", 10), std::string("movra-registry 1\nK zz\n"),
                                     std::string("movra-registry 1\nK 41\nV 41 1 4"), std::string()}) {
    movra::test::WriteFile(file, garbage);
    LSTATUS r = 0;
    EXPECT_EQ(Get(u"A", &r), u"");
    // The reader sees an empty registry, not an error about the file, and the Set that follows has
    // to work at once.
    EXPECT_EQ(r, static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(Set(u"A", u"fresh"), ERROR_SUCCESS);
    EXPECT_EQ(Get(u"A"), u"fresh");
    std::filesystem::remove(file);
  }
  int aside = 0;
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path())) {
    aside += e.path().filename().string().find("user.reg.corrupt-") == 0;
  }
  // One file set aside for each of the four contents: each needs a name of its own, or a later one
  // would overwrite an earlier.
  EXPECT_EQ(aside, 4);
}

}  // namespace
