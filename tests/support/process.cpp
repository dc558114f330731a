/*
 * Runs programs as child processes with a filtered environment, waits for them against a deadline,
 * and finds and ends what they leave running. Leftovers are found by the parent pid in /proc, so
 * an orphaned grandchild shows up only if AdoptOrphans ran before its parent ended.
 * LivingChildren, and EndLeftChildren through it, reaps the ended children of this process, so an
 * exit code that matters has to be collected with WaitExit first.
 */
#include "tests/support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace movra::test {

pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& err_path, const std::string& cwd) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    // A key that env sets is left out here so that the child does not get it twice with different
    // values.
    if (key == "DISPLAY" || key == "QT_QPA_PLATFORM" || key.rfind("MOVRA_", 0) == 0 || env.count(key)) continue;
    envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // These arrays point into argv and envs, so they are built only once envs has stopped growing; a
  // reallocation would leave the pointers dangling.
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : envs) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so a relative err_path is opened from this
  // process's folder, before the child changes to cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int WaitExit(pid_t pid, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // A child ended by SIGKILL, signal 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

void AdoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<pid_t> LivingChildren(const std::vector<pid_t>& except) {
  // Ended children go first; the loop stops at 0, when the rest are still running, and at -1, when
  // there are none.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    // Names that are not numbers, such as self, turn into 0 and are skipped.
    const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0 || std::count(except.begin(), except.end(), pid)) continue;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last parenthesis ends the name: in "12 (a) b) S 7" the scan starts after "b)" and reads
    // S and 7. A process that has gone since readdir gives an empty text and is skipped.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == ::getpid() && state != 'Z')
      out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

namespace {

std::string ProcFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A sanitizer build's player symbolizes the leaks it reports or suppresses at
// exit through a helper of the sanitizer's runtime, not of the player; the
// helper ends by itself once it reads the end of the dead player's pipe,
// which a busy machine may let it do only after the player is reaped.
bool SanitizerHelperEnds(pid_t pid) {
  std::string comm = ProcFile(pid, "comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (comm != "llvm-symbolizer" && comm != "addr2line") return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

std::vector<std::string> EndLeftChildren(const std::vector<pid_t>& except) {
  std::vector<std::string> out;
  for (pid_t pid : LivingChildren(except)) {
    if (SanitizerHelperEnds(pid)) continue;
    std::string line = ProcFile(pid, "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    const std::string stat = ProcFile(pid, "stat");
    const auto state = stat.rfind(')');
    // Keeps two characters past the parenthesis, the blank and the state letter: "12 (sh) S 1 ..."
    // becomes "12 (sh) S".
    out.push_back(std::to_string(pid) + ": " + line + " [" + stat.substr(0, state == std::string::npos ? state : state + 3) + "]");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return out;
}

}  // namespace movra::test

namespace movra::test {

std::map<std::string, std::string> PlayerFolders(const std::string& dir) {
  std::filesystem::create_directories(dir + "/tmp");
  std::filesystem::create_directories(dir + "/run");
  // The XDG rules want the runtime folder open to its owner alone.
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  std::ofstream(dir + "/input.txt").close();
  return {{"MOVRA_TRACE", dir + "/trace.txt"}, {"MOVRA_TEST_INPUT", dir + "/input.txt"},
          {"TMPDIR", dir + "/tmp/"},          {"XDG_RUNTIME_DIR", dir + "/run"},
          {"XDG_DATA_HOME", dir + "/data"}};
}

}  // namespace movra::test
