// Whole-process times of the player under Xvfb with openbox, side by side
// with their peers in the same run:
//   hand-off (a second start that hands a file to the running player)
//     vs `movraplayer --version`;
//   start-up to the window shown with the movie loaded and Playback sent,
//     then exit, vs `ffplay -autoexit -t 0.04 FILE` (a window, one frame, exit).
// Ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;

std::string g_display;
std::string g_home;  // private runtime and temporary folders
// Filled by Timed under the name each benchmark passes, and read by main for the ratios.
std::map<std::string, double> g_mean_ms;

// emplace keeps an existing key, so a caller's value wins over these defaults. The caller has to
// wait for the returned process.
pid_t Spawn(const std::vector<std::string>& argv, std::map<std::string, std::string> env) {
  env.emplace("DISPLAY", g_display);
  env.emplace("XDG_RUNTIME_DIR", g_home + "/run");
  env.emplace("TMPDIR", g_home + "/tmp/");
  env.emplace("SDL_AUDIODRIVER", "dummy");
  return movra::test::Spawn(argv, env);
}

// Gives the raw wait status, which is 0 only for a normal exit with code 0: an exit code of 1
// arrives as 256, and death by a signal is nonzero too.
int RunToEnd(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
  int status = 0;
  ::waitpid(Spawn(argv, env), &status, 0);
  return status;
}

void Timed(benchmark::State& state, const std::string& name, const std::vector<std::string>& argv,
           const std::map<std::string, std::string>& env = {}) {
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (RunToEnd(argv, env) != 0) state.SkipWithError("the process failed");
    const auto t1 = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    // The library takes seconds here, so 250 ms goes in as 0.25.
    state.SetIterationTime(ms / 1000);
    total += ms;
  }
  g_mean_ms[name] = total / static_cast<double>(state.iterations());
}

void BM_Version(benchmark::State& s) { Timed(s, "version", {MOVRA_PLAYER_EXE, "--version"}); }

// The first player gets 1.5 s to come up, outside the timed part, and the timed starts share its
// display and runtime folder. It is ended and reaped before returning; otherwise
// BM_StartToPlayback, which uses the same command line, would meet a running player.
void BM_HandOff(benchmark::State& s) {
  const pid_t first = Spawn({MOVRA_PLAYER_EXE}, {});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Timed(s, "handoff", {MOVRA_PLAYER_EXE, MOVRA_SAMPLE});
  ::kill(first, SIGTERM);
  ::waitpid(first, nullptr, 0);
}

void BM_StartToPlayback(benchmark::State& s) {
  Timed(s, "startup", {MOVRA_PLAYER_EXE, MOVRA_SAMPLE}, {{"MOVRA_BENCH_EXIT_AFTER_PLAYBACK", "1"}});
}

void BM_FfplayOneFrame(benchmark::State& s) {
  Timed(s, "ffplay", {"ffplay", "-hide_banner", "-loglevel", "quiet", "-autoexit", "-t", "0.04", MOVRA_SAMPLE});
}

// Manual time is needed because the work happens in child processes and Timed reports it through
// SetIterationTime.
BENCHMARK(BM_Version)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_HandOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StartToPlayback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FfplayOneFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  g_home = (fs::temp_directory_path() / ("bench_host_" + std::to_string(::getpid()))).string();
  fs::create_directories(g_home + "/run");
  fs::create_directories(g_home + "/tmp");
  // An XDG runtime folder is expected to be open to its owner alone, mode 0700.
  fs::permissions(g_home + "/run", fs::perms::owner_all);
  movra::test::XServer x;
  if (!movra::test::StartXServer(x, "1280x800x24")) {
    std::fprintf(stderr, "bench_host: Xvfb did not start\n");
    return 1;
  }
  // Has to be set before the benchmarks run, since Spawn hands it to the children.
  g_display = x.display;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A command-line filter can leave a benchmark out, and operator[] would then insert a zero mean;
  // the count tests skip the ratio instead. Means of 30 and 20 ms print 1.50.
  if (g_mean_ms.count("handoff") && g_mean_ms.count("version")) {
    std::printf("hand-off / --version: %.2f (goal <= 1.5)\n", g_mean_ms["handoff"] / g_mean_ms["version"]);
  }
  if (g_mean_ms.count("startup") && g_mean_ms.count("ffplay")) {
    std::printf("start-up to Playback / ffplay one frame: %.2f (goal <= 1.0)\n", g_mean_ms["startup"] / g_mean_ms["ffplay"]);
  }
  movra::test::StopXServer(x);
  fs::remove_all(g_home);
  return 0;
}
