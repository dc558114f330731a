// The .flv association: the registry rows, their failure row, the desktop's
// own association under a temporary HOME, the desktop-entry quoting, and
// opening the home page without a shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "host/association/association.h"
#include "platform/fs/atomic_file.h"
#include "platform/text/utf.h"
#include "platform/win/registry.h"
#include "platform/win/shell.h"
#include "tests/support/test_support.h"

namespace {

using movra::test::ReadFile;
using movra::test::ShellQuote;
using movra::test::TempDir;
using movra::text::ToUtf16;
using movra::text::ToUtf8;

// The default value of a key as raw bytes, with its type; "" when missing.
std::u16string Value(const char16_t* key, DWORD* type_out = nullptr, DWORD* size_out = nullptr) {
  // A missing key and a key without a default value come back as two different marker strings, so
  // a test can tell which of the two it found. Any failure of the query itself also reads as "<no
  // value>".
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return u"<no key>";
  char16_t buf[1024];
  DWORD size = sizeof buf, type = 0;
  // size goes in as the buffer's capacity in bytes (1024 units, 2048 bytes) and comes back as the
  // bytes stored.
  const LSTATUS r = RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS) return u"<no value>";
  if (type_out) *type_out = type;
  if (size_out) *size_out = size;
  // Bytes become UTF-16 units and the stored terminator stays in: "FlashVideo" takes 22 bytes and
  // gives 11 units. That is why the expected values below end in u'\0'.
  return std::u16string(buf, size / 2);
}

// A stand-in for the main window, which takes the commands as members.
class CCommandsHost : public CAssociationCommands {};

// Polls for about ten seconds at most and reports no timeout; the comparison that follows in the
// caller is what fails then. Only existence is checked, so a writer that needs its content read
// whole must put the finished file in place in one step.
void WaitForFile(const std::string& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Gives each test its own empty home folder, so the registry rows, desktop entries and icons of
// one test are not found by the next.
class Association : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("HOME", home_.path().c_str(), 1);
    // These variables take precedence over the defaults below HOME; left set, they would lead the
    // desktop tools out of the temporary folder.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP", "XDG_DATA_DIRS"}) {
      unsetenv(v);
    }
  }
  // The environment belongs to the process and outlives the fixture, so a PATH changed by one test
  // has to be put back before the next.
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    movra::win::testing::FailKeyCreation(u"");
  }
  std::string Apps() const { return home_.path() + "/.local/share/applications"; }

  TempDir home_;
  std::string saved_path_;
};

TEST_F(Association, TheFourRowsExactlyAndTheSameAfterASecondRun) {
  struct Case {
    std::u16string exe, icon, command;
  };
  // One path with backslashes and one with a space and non-ASCII letters; both are quoted in the
  // icon and command rows.
  const Case cases[] = {
      {u"D:\\Tools\\Player\\player.exe", u"\"D:\\Tools\\Player\\player.exe\",1",
       u"\"D:\\Tools\\Player\\player.exe\" \"%1\""},
      {u"/opt/movra 播放/movraplayer", u"\"/opt/movra 播放/movraplayer\",1",
       u"\"/opt/movra 播放/movraplayer\" \"%1\""},
  };
  for (const Case& c : cases) {
    // The second run writes over existing keys and must give the same count and the same bytes.
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(WriteFlvAssociation(c.exe), 4);
      const std::pair<const char16_t*, std::u16string> rows[] = {
          {u"Software\\Classes\\.flv", u"FlashVideo"},
          {u"Software\\Classes\\FlashVideo", u"Flash 视频"},
          {u"Software\\Classes\\FlashVideo\\DefaultIcon", c.icon},
          {u"Software\\Classes\\FlashVideo\\shell\\play\\command", c.command}};
      for (const auto& [key, want] : rows) {
        DWORD type = 0, size = 0;
        EXPECT_EQ(Value(key, &type, &size), want + u'\0') << ToUtf8(key);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(size, (want.size() + 1) * 2);
      }
    }
  }
  // "play" is the only verb; no default verb.
  EXPECT_EQ(Value(u"Software\\Classes\\FlashVideo\\shell"), u"<no value>");
  // The list must equal this one name, so an extra verb fails the test as surely as a missing one.
  EXPECT_EQ(movra::win::RegistrySubkeys(HKEY_CURRENT_USER, u"Software\\Classes\\FlashVideo\\shell"),
            std::vector<std::u16string>{u"play"});
}

// The result counts the rows written before the failure: the third key fails, so 2 comes back, the
// first two rows stay in place and the fourth is not attempted.
TEST_F(Association, AKeyThatCannotBeCreatedStopsAtItsRow) {
  movra::win::testing::FailKeyCreation(u"Software\\Classes\\FlashVideo\\DefaultIcon");
  EXPECT_EQ(WriteFlvAssociation(u"/opt/p"), 2);
  EXPECT_EQ(Value(u"Software\\Classes\\.flv"), std::u16string(u"FlashVideo") + u'\0');
  EXPECT_EQ(Value(u"Software\\Classes\\FlashVideo"), std::u16string(u"Flash 视频") + u'\0');
  EXPECT_EQ(Value(u"Software\\Classes\\FlashVideo\\DefaultIcon"), u"<no key>");
  EXPECT_EQ(Value(u"Software\\Classes\\FlashVideo\\shell\\play\\command"), u"<no key>");

  // The command stops there too: no desktop entry follows.
  CCommandsHost commands;
  // The injected failure is still active here, so the command meets it at the same row.
  commands.OnAssociateFlv();
  EXPECT_FALSE(std::filesystem::exists(Apps()));
}

TEST_F(Association, TheDesktopOpensFlvFilesWithThePlayer) {
  CCommandsHost commands;
  commands.OnAssociateFlv();
  const std::string entry = Apps() + "/movra-flashvideo.desktop";
  ASSERT_TRUE(std::filesystem::exists(entry));
  const std::string text = ReadFile(entry);
  // The command registers the running executable, which here is the test binary, so the expected
  // Exec line is built from the module's own path.
  char16_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_NE(text.find("\nExec=" + movra::win::DesktopExec({std::u16string(self, n), u"%1"}) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nMimeType=video/x-flv;\n"), std::string::npos);
  EXPECT_NE(text.find("\nComment=Flash 视频\n"), std::string::npos);
  const std::string icon = home_.path() + "/.local/share/movra/icons/flashvideo.svg";
  EXPECT_NE(text.find("\nIcon=" + icon + "\n"), std::string::npos) << text;
  EXPECT_NE(ReadFile(icon).find("id=\"file\""), std::string::npos);  // the second icon group

  int status = -1;
  movra::test::Run("desktop-file-validate " + ShellQuote(entry) + " 2>&1", &status);
  // The validator runs a second time only when the check fails, to put its output in the message.
  EXPECT_EQ(status, 0) << movra::test::Run("desktop-file-validate " + ShellQuote(entry) + " 2>&1");
  EXPECT_EQ(movra::test::Run("xdg-mime query default video/x-flv"), "movra-flashvideo.desktop\n");

  // A file opened through the desktop reaches the command as its only argument.
  TempDir bin;
  const std::string player = bin.File("fakeplayer");
  const std::string out = bin.File("args");
  // The script writes its argument count first, then each argument on its own line; a path split
  // at its spaces would show a larger count.
  movra::test::WriteFile(player, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + ShellQuote(out) + "\n");
  chmod(player.c_str(), 0755);
  ASSERT_EQ(WriteFlvAssociation(ToUtf16(player)), 4);
  // The rows now name the fake player, and this notification carries them into the desktop entry
  // that xdg-open reads below.
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  const std::string video = bin.File("clip one & two.flv");
  // The length is explicit because the bytes contain NULs, at which a plain C string would end: 9
  // bytes of FLV header and 4 of previous tag size make 13.
  movra::test::WriteFile(video, std::string("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13));
  // The opener only reads desktop entries inside a graphical session.
  movra::test::Run("DISPLAY=:99 xdg-open " + ShellQuote(video) + " >/dev/null 2>&1");
  WaitForFile(out);
  EXPECT_EQ(ReadFile(out), "1\n" + video + "\n");
}

// Runs fn in a forked child that the save hook kills at the nth save of a
// path containing part; true when the hook killed it (false: fn finished).
template <class F>
bool KilledAtSave(const std::string& part, int nth, F fn) {
  // The kill hook is set in the child alone, so the parent keeps saving normally. _exit skips
  // destructors and exit handlers; otherwise the child would delete the temporary home the parent
  // still uses.
  const pid_t pid = fork();
  if (pid == 0) {
    movra::fs::testing::KillAtSave(part, nth);
    fn();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path());
  }
  return found;
}

TEST_F(Association, ACrashBetweenTheRowsNeverMixesTwoBuilds) {
  const std::u16string icon = u"Software\\Classes\\FlashVideo\\DefaultIcon";
  const std::u16string command = u"Software\\Classes\\FlashVideo\\shell\\play\\command";
  int killed = 0;
  // Each round starts from the old build and strikes one save later. Once nth exceeds the number
  // of matching saves, the child finishes and the new build is expected.
  for (int nth = 1; nth <= 8; ++nth) {
    ASSERT_EQ(WriteFlvAssociation(u"/opt/old/p"), 4);
    killed += KilledAtSave("user.reg", nth, [] { WriteFlvAssociation(u"/opt/new/p"); });
    // The icon row decides which build counts as current, and both rows must then match it; a new
    // icon beside an old command fails.
    const std::u16string build = Value(icon.c_str()).find(u"/opt/new/") != std::u16string::npos ? u"new" : u"old";
    EXPECT_EQ(Value(icon.c_str()), u"\"/opt/" + build + u"/p\",1" + u'\0') << nth;
    EXPECT_EQ(Value(command.c_str()), u"\"/opt/" + build + u"/p\" \"%1\"" + u'\0') << nth;
  }
  EXPECT_GE(killed, 1);  // the hook did strike
  EXPECT_TRUE(Temporaries(home_.path() + "/.local/share/movra/registry").empty());
}

TEST_F(Association, SavesCutShortBesideTheEntryAndTheIconAreSwept) {
  CCommandsHost commands;
  ASSERT_EQ(WriteFlvAssociation(u"/opt/p"), 4);
  const std::string icons = home_.path() + "/.local/share/movra/icons";
  EXPECT_TRUE(KilledAtSave("icons/flashvideo", 1, [&] { commands.OnAssociateFlv(); }));
  // Proves that the killed save left something behind, without which the emptiness checks at the
  // end would show nothing.
  ASSERT_EQ(Temporaries(icons).size(), 1u);
  EXPECT_TRUE(KilledAtSave("movra-flashvideo.desktop", 1, [&] { commands.OnAssociateFlv(); }));
  ASSERT_EQ(Temporaries(Apps()).size(), 1u);
  commands.OnAssociateFlv();
  EXPECT_TRUE(std::filesystem::exists(Apps() + "/movra-flashvideo.desktop"));
  EXPECT_TRUE(Temporaries(icons).empty());
  EXPECT_TRUE(Temporaries(Apps()).empty());
}

TEST(DesktopExec, QuotesByTheDesktopEntryRules) {
  using movra::win::DesktopExec;
  // A plain path stays unquoted, and the registry's %1 becomes the desktop entry's %f.
  EXPECT_EQ(DesktopExec({u"/opt/p", u"%1"}), "/opt/p %f");
  EXPECT_EQ(DesktopExec({u"/opt/My Player/p", u"%1"}), "\"/opt/My Player/p\" %f");
  // Inside quotes ` $ " \ are escaped, then every backslash is doubled for the string type.
  EXPECT_EQ(DesktopExec({u"/a b/$x`\"\\", u"%L"}), "\"/a b/\\\\$x\\\\`\\\\\"\\\\\\\\\" %f");
  // A percent sign that is no placeholder is doubled, as a single one would start a field code.
  EXPECT_EQ(DesktopExec({u"/p", u"100%"}), "/p 100%%");
}

TEST(SplitCommandLine, FollowsTheOriginalRules) {
  using movra::win::SplitCommandLine;
  using V = std::vector<std::u16string>;
  EXPECT_EQ(SplitCommandLine(u"\"C:\\My Player\\p.exe\" \"%1\""), (V{u"C:\\My Player\\p.exe", u"%1"}));
  // Two backslashes before a quote give one backslash and the quote opens a quoted part, so the
  // blank in "b c" does not split. One backslash before a quote gives a literal quote. Outer
  // blanks add no arguments.
  EXPECT_EQ(SplitCommandLine(u"  a\\\\\"b c\" d\\\"e  "), (V{u"a\\b c", u"d\"e"}));
  EXPECT_EQ(SplitCommandLine(u""), V{});
}

TEST_F(Association, HomePageAndShellExecuteUseTheOpenerWithOneArgument) {
  TempDir bin;
  const std::string out = bin.File("opened");
  // Writing to a second name and renaming it lets WaitForFile see the output only when it is
  // complete.
  movra::test::WriteFile(bin.File("xdg-open"),
                         "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + ShellQuote(out) + ".tmp && mv " +
                             ShellQuote(out) + ".tmp " + ShellQuote(out) + "\n");
  chmod(bin.File("xdg-open").c_str(), 0755);
  // The fake opener's folder comes first so that it is found before an installed xdg-open; the
  // rest stays for the tools the script calls.
  setenv("PATH", (bin.path() + ":" + saved_path_).c_str(), 1);

  CCommandsHost commands;
  commands.OnHomePage();
  WaitForFile(out);
  EXPECT_EQ(ReadFile(out), "1|" + ToUtf8(HomePageAddress()) + "|");
  EXPECT_FALSE(HomePageAddress().empty());

  // Without this the next wait would return at once on the first call's output.
  std::filesystem::remove(out);
  // A shell would expand or split at several of these characters; the opener must receive them
  // unchanged as one argument.
  const char16_t* tricky = u"https://a.example/x?y=1&z=$(touch pwned); echo `id` 'q'";
  EXPECT_GT(reinterpret_cast<ULONG_PTR>(ShellExecuteW(nullptr, u"open", tricky, nullptr, nullptr, SW_SHOWNORMAL)),
            32u);
  WaitForFile(out);
  EXPECT_EQ(ReadFile(out), "1|" + ToUtf8(tricky) + "|");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  // ShellExecuteW reports success with values above 32. A target that looks like an option gives 2
  // (file not found), and a verb other than "open" gives 31 (no association).
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ShellExecuteW(nullptr, u"open", u"--help", nullptr, nullptr, 1)), 2u);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ShellExecuteW(nullptr, u"print", u"x", nullptr, nullptr, 1)), 31u);
}

}  // namespace
