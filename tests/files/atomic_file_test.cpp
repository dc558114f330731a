/*
 * Runs the movra::fs file helpers on real files: atomic saves, size-limited reads, sweeping of
 * leftover temporaries, setting a file aside and making nested folders. Each test works in its own
 * temporary folder and judges both the returned value and what is on disk afterwards. The tests
 * share no files, but one changes the file-size limit and a signal handler for the whole process
 * and puts both back before its checks.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>

#include "platform/fs/atomic_file.h"
#include "tests/support/test_support.h"

namespace {

using movra::fs::ReadStatus;

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaries) {
  movra::test::TempDir dir;
  const std::string path = dir.File("store");
  ASSERT_TRUE(movra::fs::WriteFileAtomically(path, "one"));
  ASSERT_TRUE(movra::fs::WriteFileAtomically(path, "two"));
  std::string got;
  EXPECT_EQ(movra::fs::ReadSmallFile(path, 100, got), ReadStatus::kOk);
  EXPECT_EQ(got, "two");
  // After two saves the folder holds a single entry, the store itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, AFailedSaveKeepsTheOldFile) {
  movra::test::TempDir dir;
  const std::string path = dir.File("store");
  ASSERT_TRUE(movra::fs::WriteFileAtomically(path, "kept"));
  // A file-size limit makes the write fail part way, like a full disk, also as root.
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  // Going over the limit raises SIGXFSZ, which by default ends the process; when it is ignored,
  // the write returns an error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit drops, so it can be raised again without privileges. The 4096 bytes saved
  // below go well past 16.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = movra::fs::WriteFileAtomically(path, std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(movra::test::ReadFile(path), "kept");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, ReadsRefuseWhatIsNotASmallRegularFile) {
  movra::test::TempDir dir;
  std::string got;
  EXPECT_EQ(movra::fs::ReadSmallFile(dir.File("none"), 10, got), ReadStatus::kMissing);
  EXPECT_EQ(movra::fs::ReadSmallFile(dir.path(), 10, got), ReadStatus::kError);
  const std::string fifo = dir.File("fifo");
  ::mkfifo(fifo.c_str(), 0600);
  // Nobody has the fifo open for writing, so an ordinary blocking open for reading would hang
  // here.
  EXPECT_EQ(movra::fs::ReadSmallFile(fifo, 10, got), ReadStatus::kError);
  movra::test::WriteFile(dir.File("big"), std::string(11, 'x'));
  // Eleven bytes against a limit of ten, the smallest excess.
  EXPECT_EQ(movra::fs::ReadSmallFile(dir.File("big"), 10, got), ReadStatus::kTooLarge);
}

TEST(AtomicFile, SetAsideAndSweep) {
  movra::test::TempDir dir;
  const std::string path = dir.File("store");
  movra::test::WriteFile(path, "garbage");
  const std::string dead = path + ".tmp-999999999-2";  // beyond any pid
  const std::string live = path + ".tmp-" + std::to_string(::getpid()) + "-3";
  movra::test::WriteFile(dead, "half a save");
  movra::test::WriteFile(live, "a save under way");
  // The two leftovers differ in the pid within their names: the one of a running process, here the
  // test itself, must survive.
  movra::fs::SweepTemporaries(path);
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(live));
  const auto aside = movra::fs::SetAside(path);
  ASSERT_TRUE(aside.has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(movra::test::ReadFile(*aside), "garbage");
  movra::test::WriteFile(path, "again");
  const auto second = movra::fs::SetAside(path);
  ASSERT_TRUE(second.has_value());
  // A second file set aside gets a new name, so the first one is not overwritten.
  EXPECT_NE(*second, *aside);
  EXPECT_TRUE(movra::fs::MakeDirectories(dir.File("a/b/c"), 0700));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b/c")));
}

}  // namespace
