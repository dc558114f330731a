/*
 * These helpers give tests scratch files, shell commands and two scoped changes to the
 * environment. ReadFile, WriteFile and Run deal in raw bytes, and Run's command should take its
 * arguments through ShellQuote. TempDir, ObeyFilePermissions and CommaLocale each make a change in
 * the constructor and undo it in the destructor, so a test must keep the object alive for as long
 * as it needs the effect. The last two can fail to take hold, so ok() must be asked first.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace movra::test {

std::string Fixture(const std::string& name) {
  std::string path = std::string(MOVRA_FIXTURE_DIR) + "/" + name;
  EXPECT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
  return path;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's, so it needs this
  // writable string.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/movra-test-XXXXXX";
  char* made = ::mkdtemp(templ.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have left the folder read-only, which would block the removal. Errors go to ec
  // because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int rc = ::pclose(p);
  // A shell ended by a signal has no exit code and gives -1, as a failed popen does.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace movra::test

#include <linux/capability.h>
#include <sys/syscall.h>

namespace movra::test {
namespace {

// These capability numbers are all below 32, so the mask concerns data[0] alone.
constexpr std::uint32_t kFileCaps = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) |
                                    (1u << CAP_FOWNER);

bool GetCaps(__user_cap_data_struct* data) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCaps(__user_cap_data_struct* data) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

ObeyFilePermissions::ObeyFilePermissions() {
  __user_cap_data_struct data[2] = {};
  if (!GetCaps(data)) return;
  saved_[0] = data[0].effective;
  saved_[1] = data[1].effective;
  // The permitted set keeps these bits, which is what lets the destructor raise them again.
  data[0].effective &= ~kFileCaps;
  ok_ = SetCaps(data);
}

ObeyFilePermissions::~ObeyFilePermissions() {
  if (!ok_) return;
  __user_cap_data_struct data[2] = {};
  if (!GetCaps(data)) return;
  data[0].effective = saved_[0];
  data[1].effective = saved_[1];
  SetCaps(data);
}

}  // namespace movra::test

namespace movra::test {

CommaLocale::CommaLocale() {
  const char* now = std::setlocale(LC_ALL, nullptr);
  // Copied at once, since the next setlocale call may overwrite the string.
  saved_ = now ? now : "C";
  const char* set = std::setlocale(LC_ALL, kName);
  // A locale that exists but keeps the point would make the test prove nothing.
  ok_ = set != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

CommaLocale::~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }

}  // namespace movra::test
