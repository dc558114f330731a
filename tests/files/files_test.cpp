/*
 * Runs the Win32-style file calls, from CreateFileW and ReadFile to the mapping functions, against
 * real files on a POSIX system and compares the outcome with what the file system shows. Each test
 * makes its files in a TempDir of its own and opens them through Open, or through CreateFileW
 * directly where the UTF-16 name itself matters. GetLastError is read straight after the call
 * under test, because a later call may replace the code. Handles are closed by hand, and in the
 * sharing and delete-on-close tests the order of closing is the very thing being measured.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/text/utf.h"
#include "platform/win/files.h"
#include "tests/support/test_support.h"

namespace {

using movra::test::TempDir;

std::u16string W(const std::string& s) { return movra::text::ToUtf16(s); }

// The UTF-16 string is a temporary that lives until the call returns, so c_str() stays valid for
// CreateFileW. Failure shows as INVALID_HANDLE_VALUE and not as null, unlike CreateFileMappingW,
// which the tests compare with nullptr.
HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(W(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

TEST(Files, ReadSucceedsWithFewerBytesAtEndOfFile) {
  TempDir dir;
  const std::string path = dir.File("视频 & clip.flv");
  movra::test::WriteFile(path, "FLV\x01");
  HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[16] = {};
  // The odd starting value shows that the call really stores a count: 4 for the short read, then 0
  // at the end of the file.
  DWORD got = 99;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::memcmp(buf, "FLV\x01", 4), 0);
  // Reading at the end still returns true, so a caller has to notice the end by the zero count and
  // not by a failed call.
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(got, 0u);
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 4u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(CloseHandle(h));
  // A handle is dead after its first close; closing it again must be reported and must not pass
  // quietly.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Files, ANameThatIsNotUtf8Opens) {
  TempDir dir;
  const std::string path = dir.File("bad\xFFname.flv");
  movra::test::WriteFile(path, "FLV");
  // The byte 0xFF cannot occur in UTF-8. FromFileName turns it into the lone surrogate 0xDCFF,
  // from which the byte can be restored. The Open helper would go through ToUtf16 and turn it into
  // U+FFFD, losing the real name, so CreateFileW is called directly.
  const std::u16string name = movra::text::FromFileName(path);
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  // Its look-alike with a replacement character is another name.
  EXPECT_EQ(Open(dir.File("bad\xEF\xBF\xBDname.flv"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
}

TEST(Files, FullPathNamesTakeTheWorkingDirectory) {
  TempDir dir;
  // The working directory belongs to the whole process, so it is saved here and put back on the
  // last line for tests that run later.
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::create_directories(dir.File("sub"));
  std::filesystem::current_path(dir.path());
  // Dot segments and doubled slashes are folded: "./sub/../clip.flv" loses both "." and "sub/..",
  // and "sub//" becomes "sub/". No clip.flv is created here, so the target need not exist.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"clip.flv", dir.File("clip.flv")},
      {u"./sub/../clip.flv", dir.File("clip.flv")},
      {u"sub//视频.flv", dir.File("sub/视频.flv")},
      {u"/abs/./x/../clip.flv", "/abs/clip.flv"},
      {u"-odd.flv", dir.File("-odd.flv")},
      {movra::text::FromFileName("bad\xFF.flv"), dir.File("bad\xFF.flv")},
  };
  for (const auto& [name, want] : cases) {
    char16_t buf[4096];
    LPWSTR part = nullptr;
    const DWORD n = GetFullPathNameW(name.c_str(), 4096, buf, &part);
    ASSERT_GT(n, 0u);
    // On success the result is the length without the terminator, so buf and n give exactly the
    // name. For "/abs/clip.flv" n is 13, the last slash is at 4, and part must point to buf + 5.
    EXPECT_EQ(movra::text::ToFileName(std::u16string_view(buf, n)), want);
    EXPECT_EQ(part, buf + std::u16string_view(buf, n).rfind(u'/') + 1);
  }
  // Too small a buffer: the size needed, terminator included.
  char16_t small[4];
  // The needed size is counted in UTF-16 units but compared with a byte length. The two agree only
  // while the temporary path is ASCII.
  EXPECT_EQ(GetFullPathNameW(u"clip.flv", 4, small, nullptr), dir.File("clip.flv").size() + 1);
  EXPECT_EQ(GetFullPathNameW(u"", 4, small, nullptr), 0u);
  std::filesystem::current_path(cwd);
}

TEST(Files, DispositionsAndErrors) {
  TempDir dir;
  const std::string path = dir.File("a.bin");
  HANDLE h = Open(path, GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // CREATE_NEW works here because the failed open above left no file behind. The same call further
  // down must fail, since the file then exists.
  h = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD wrote = 0;
  EXPECT_TRUE(WriteFile(h, "hello", 5, &wrote, nullptr));
  EXPECT_EQ(wrote, 5u);
  char c;
  DWORD got;
  EXPECT_FALSE(ReadFile(h, &c, 1, &got, nullptr));  // not opened for reading
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);

  EXPECT_EQ(Open(path, GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  h = Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS succeeds and still sets an error code to tell that a file was replaced. A
  // nonzero code alone is therefore no sign of failure; the handle decides.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);  // truncated
  CloseHandle(h);

  h = Open(dir.File("missing/dir/x"), GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
}

TEST(Files, OnlyRegularFilesOpenAndNothingBlocks) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  // A plain blocking open of a FIFO waits for a process at the other end. None comes here, so an
  // implementation that opens first and checks the file type later would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::symlink(dir.File("nowhere").c_str(), dir.File("dangling").c_str());
  const auto start = std::chrono::steady_clock::now();
  // A FIFO, a directory, a character device and a symlink to nothing: none leads to a regular
  // file, so each must be refused.
  for (const std::string& path : {fifo, dir.path(), std::string("/dev/null"), dir.File("dangling")}) {
    EXPECT_EQ(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE)
        << path;
  }
  // Opening for writing is tried as well, since a FIFO without a reader would block a plain open
  // in that direction too.
  EXPECT_EQ(Open(fifo, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Files, SharingModesAreEnforcedWithinTheProcess) {
  TempDir dir;
  const std::string path = dir.File("s.bin");
  movra::test::WriteFile(path, "x");
  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Sharing is checked both ways. The reader allows others to read and not to write, so a writer
  // is refused even though it would itself allow reading.
  EXPECT_EQ(Open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // A second reader must itself share reading with the first.
  EXPECT_EQ(Open(path, GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  HANDLE second = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
  CloseHandle(reader);
  // With both readers closed, even an open that shares nothing succeeds, which shows that
  // CloseHandle gives up the sharing claim.
  HANDLE writer = Open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
}

TEST(Files, DeleteOnCloseRemovesTheFileWithTheLastHandle) {
  TempDir dir;
  const std::string path = dir.File("movie.tmp");
  movra::test::WriteFile(path, std::string(70000, 'm'));
  HANDLE lock = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                     FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  // Later opens must allow deletion, as on the original platform.
  EXPECT_EQ(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  HANDLE other =
      Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  // The mapping counts as a holder of its own and outlives the handle it was made from.
  HANDLE mapping = CreateFileMappingW(other, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);

  // Closing the handle that carries the delete flag does not remove the name yet. The file goes
  // with the last of three holders: lock, other, then mapping.
  CloseHandle(lock);
  EXPECT_TRUE(Exists(path));
  CloseHandle(other);
  EXPECT_TRUE(Exists(path));  // the mapping still holds the file
  CloseHandle(mapping);
  EXPECT_FALSE(Exists(path));
}

TEST(Files, DeleteOnCloseLeavesAFileThatReplacedOurs) {
  TempDir dir;
  const std::string path = dir.File("movie.tmp");
  movra::test::WriteFile(path, "old");
  HANDLE lock = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  ::unlink(path.c_str());
  // The path now names a different file from the one lock has open. Removal by name alone would
  // delete it, so the close has to tell the two files apart.
  movra::test::WriteFile(path, "someone else's");
  CloseHandle(lock);
  EXPECT_EQ(movra::test::ReadFile(path), "someone else's");
}

TEST(Files, MappingViewsAreBoundedByTheFile) {
  TempDir dir;
  const std::string path = dir.File("m.bin");
  movra::test::WriteFile(path, "0123456789");
  HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  HANDLE m = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  // The file has 10 bytes: 11 is refused, 0 means up to the end, and 4 gives a shorter view beside
  // the whole one.
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 11), nullptr);  // larger than the file
  const void* whole = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::memcmp(whole, "0123456789", 10), 0);
  const void* part = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 4);
  ASSERT_NE(part, nullptr);
  EXPECT_TRUE(UnmapViewOfFile(part));
  EXPECT_TRUE(UnmapViewOfFile(whole));
  // The address is no longer a live view after the first unmap, so a second unmap must fail.
  EXPECT_FALSE(UnmapViewOfFile(whole));
  CloseHandle(m);
  CloseHandle(h);

  movra::test::WriteFile(path, "");
  h = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  CloseHandle(h);

  // OPEN_EXISTING does not truncate or fill, so the file is still empty. Getting
  // ERROR_ACCESS_DENIED here and not ERROR_FILE_INVALID shows that the missing read access is
  // judged before the size.
  h = Open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_EQ(CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}

TEST(Files, AFileCutUnderneathIsACleanFailureNotASignal) {
  TempDir dir;
  const std::string path = dir.File("cut.flv");
  movra::test::WriteFile(path, std::string(200000, 'v'));
  HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  HANDLE m = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  const auto* before = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 200000));
  ASSERT_NE(before, nullptr);
  // In a plain POSIX file mapping, touching a page wholly past the new end raises SIGBUS and kills
  // the process. With 10 bytes left, offset 199999 is far beyond that end, so the old view must
  // not depend on the file's pages.
  ASSERT_EQ(::truncate(path.c_str(), 10), 0);
  // The earlier view keeps its bytes; a new view of the lost span fails.
  EXPECT_EQ(before[199999], 'v');
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 200000), nullptr);
  UnmapViewOfFile(before);
  CloseHandle(m);
  CloseHandle(h);
}

TEST(Files, ASignalThatEndsTheProcessStillRemovesDeleteOnCloseFiles) {
  TempDir dir;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    const std::string path = dir.File("movie-" + std::to_string(sig) + ".tmp");
    const std::string kept = dir.File("kept-" + std::to_string(sig) + ".tmp");
    movra::test::WriteFile(path, "movie");
    movra::test::WriteFile(kept, "plain");
    // The signal has to kill a process, so a child takes it. The child leaves through _exit, which
    // skips destructors and exit handlers; otherwise it could tear down the parent's test state.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HANDLE lock = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
      HANDLE plain = Open(kept, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
      if (lock == INVALID_HANDLE_VALUE || plain == INVALID_HANDLE_VALUE) ::_exit(3);
      ::kill(::getpid(), sig);
      ::_exit(4);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must die of this very signal: removing the file must not turn the death into a
    // normal exit. Codes 3 and 4 would show up here as exits without a signal.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(Exists(path));
    // The file opened without the delete flag must survive, so the cleanup may not simply remove
    // whatever is open.
    EXPECT_TRUE(Exists(kept));
  }
}

}  // namespace
