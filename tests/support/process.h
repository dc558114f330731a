// Starting the player (or any program) as a real child process for tests and
// benchmarks.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace movra::test {

// Starts argv[0] (looked up on PATH) with this process's environment, less
// DISPLAY, QT_QPA_PLATFORM, every MOVRA_* variable and the keys of env, plus
// env. Standard output goes to /dev/null, standard error to err_path; the
// child starts in cwd when one is given. Returns the child's pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& err_path = "/dev/null", const std::string& cwd = "");

// A player's own user folders under dir (tmp, a private run folder, data)
// with its trace (dir/trace.txt) and test input (dir/input.txt, made
// empty): the environment that names them.
std::map<std::string, std::string> PlayerFolders(const std::string& dir);

// The child's exit code (128 + signal when a signal ended it), or -1 when it
// did not end within ms (it is killed then).
int WaitExit(pid_t pid, int ms);

// Makes this process the reaper of its descendants' orphans, so that what a
// child leaves behind when it ends becomes this process's child.
void AdoptOrphans();

// This process's living children (ended ones are reaped first), less except.
std::vector<pid_t> LivingChildren(const std::vector<pid_t>& except = {});

// Kills and reaps this process's living children but except; returns "pid:
// command line [pid (name) state]" of each, for a test that expects none to
// be left. A sanitizer's symbolizer, ending by itself, is waited for instead.
std::vector<std::string> EndLeftChildren(const std::vector<pid_t>& except = {});

}  // namespace movra::test
