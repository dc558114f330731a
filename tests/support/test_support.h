// Helpers shared by the tests: fixture paths, scratch folders, running tools.
#pragma once

// Defined in builds with AddressSanitizer (gcc and clang tell it differently),
// whose shadow memory no address-space limit leaves room for.
#if defined(__SANITIZE_ADDRESS__)
#define MOVRA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOVRA_ASAN 1
#endif
#endif

#include <cstdint>
#include <string>
#include <vector>

namespace movra::test {

// Path of an ffmpeg-made fixture (see tools/make-fixtures.sh); fails the test if missing.
std::string Fixture(const std::string& name);

// A fresh folder removed (with its contents) when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Runs a command through /bin/sh and returns its standard output; exit code in *status.
std::string Run(const std::string& command, int* status = nullptr);

// Single-quotes s for /bin/sh.
std::string ShellQuote(const std::string& s);

}  // namespace movra::test

namespace movra::test {

// While alive, the calling thread is bound by file permissions even as root:
// it drops the capabilities that override them from its effective set.
// Tests of read-only folders use it so they run in CI, which runs as root.
class ObeyFilePermissions {
 public:
  ObeyFilePermissions();
  ~ObeyFilePermissions();
  ObeyFilePermissions(const ObeyFilePermissions&) = delete;
  ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  std::uint32_t saved_[2] = {0, 0};
};

}  // namespace movra::test

namespace movra::test {

// While alive, the process's C locale is one that writes a decimal comma
// (de_DE.UTF-8), as a user's environment may set it; the previous locale
// comes back afterwards. ok() is false when the system lacks that locale
// (tools/install-deps.sh generates it).
class CommaLocale {
 public:
  CommaLocale();
  ~CommaLocale();
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool ok() const { return ok_; }
  static constexpr const char* kName = "de_DE.UTF-8";

 private:
  bool ok_ = false;
  std::string saved_;
};

}  // namespace movra::test

// Skips the test, saying why, when the comma locale cannot be had.
#define MOVRA_REQUIRE_COMMA_LOCALE(guard)                                                     \
  if (!(guard).ok()) GTEST_SKIP() << "locale " << movra::test::CommaLocale::kName             \
                                  << " is not installed (tools/install-deps.sh generates it)"
