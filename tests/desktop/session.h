// The desktop session of the desktop tests: a session bus of the test's own
// and the real player started on it.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace movra::test {

// A session bus of the test's own, ended with it.
struct Bus {
  Bus() {
    const std::string out = Run("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    const auto nl = out.find('\n');
    address = out.substr(0, nl);
    pid = std::atoi(out.c_str() + nl + 1);
  }
  ~Bus() {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  // gdbus with ARGS (already quoted for the shell) on this bus: its output, exit code in *status.
  std::string Gdbus(const std::string& args, int* status = nullptr) const {
    return Run("DBUS_SESSION_BUS_ADDRESS=" + ShellQuote(address) + " gdbus " + args + " 2>&1", status);
  }
  std::string address;
  pid_t pid = 0;
};

// Until `part` is in the file `count` times, at most ms.
inline bool WaitFor(const std::string& file, const std::string& part, int count = 1, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const std::string t = ReadFile(file);
    int n = 0;
    for (auto at = t.find(part); at != std::string::npos; at = t.find(part, at + 1)) ++n;
    if (n >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The player with its own folders under dir, on the bus given (none: "").
struct Player {
  Player(const TempDir& dir, const std::string& bus, std::vector<std::string> args,
         std::map<std::string, std::string> extra = {})
      : dir_(dir.path()) {
    std::map<std::string, std::string> env = PlayerFolders(dir_);
    env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["SDL_AUDIODRIVER"] = "dummy";
    // A sanitizer build's leak checker lists its suppressions on standard error.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    env["LSAN_OPTIONS"] = (lsan && *lsan ? std::string(lsan) + ":" : std::string()) + "print_suppressions=0";
    for (auto& [k, v] : extra) env[k] = v;
    if (env.count("DISPLAY")) env.erase("QT_QPA_PLATFORM");
    args.insert(args.begin(), MOVRA_PLAYER_EXE);
    pid_ = Spawn(args, env, dir_ + "/stderr.txt");
  }
  std::string trace() const { return dir_ + "/trace.txt"; }
  int Close() {
    std::ofstream(dir_ + "/input.txt", std::ios::app) << "close\n";
    return Wait();
  }
  int Wait(int ms = 8000) {
    const int rc = WaitExit(pid_, ms);
    pid_ = 0;
    return rc;
  }
  ~Player() {
    if (pid_ > 0) WaitExit(pid_, 0);
  }
  std::string dir_;
  pid_t pid_ = 0;
};

}  // namespace movra::test
