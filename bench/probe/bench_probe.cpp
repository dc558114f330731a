// The duration probe against libavformat's open + stream-info on the same
// files, alternating in blocks of kBlock calls inside one loop so both see the
// same machine load while each runs warm. The reported time is the probe's per
// call; "ratio" is how many times faster it is than libavformat.
//
//   build/release/bench/probe/bench_probe [FIXTURE_DIR]
extern "C" {
#include <libavformat/avformat.h>
}

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "host/flv/flv_duration.h"
#include "platform/text/utf.h"

namespace {

std::string g_dir;

double ProbeOnce(const std::u16string& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  double d = ProbeFlvDuration(h);
  CloseHandle(h);
  return d;
}

double LibavformatOnce(const std::string& path) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) != 0) std::abort();
  avformat_find_stream_info(ctx, nullptr);
  const double d = static_cast<double>(ctx->duration) / AV_TIME_BASE;
  avformat_close_input(&ctx);
  return d;
}

void BM_ProbeVsLibavformat(benchmark::State& state, const char* name) {
  const std::string path = g_dir + "/" + name;
  const std::u16string wide = movra::text::ToUtf16(path);
  using Clock = std::chrono::steady_clock;
  double probe_s = 0, lavf_s = 0;
  constexpr int kBlock = 16;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(ProbeOnce(wide));
    const auto t1 = Clock::now();
    for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(LibavformatOnce(path));
    const auto t2 = Clock::now();
    const double p = std::chrono::duration<double>(t1 - t0).count();
    probe_s += p;
    lavf_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(p / kBlock);
  }
  state.counters["lavf_us"] = benchmark::Counter(lavf_s * 1e6 / (state.iterations() * kBlock));
  state.counters["ratio"] = benchmark::Counter(lavf_s / probe_s);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_dir = argc > 1 ? argv[1] : "";
  if (g_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    g_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/movra-bench-fixtures";
    const std::string cmd = "bash '" MOVRA_SOURCE_DIR "/tools/make-fixtures.sh' '" + g_dir + "'";
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  av_log_set_level(AV_LOG_QUIET);
  for (const char* f : {"flv1_mp3.flv", "h264_aac.flv", "h264_aac_index.flv", "video_only.flv",
                        "audio_only.flv", "flashsv.flv"}) {
    benchmark::RegisterBenchmark((std::string("ProbeVsLibavformat/") + f).c_str(),
                                 BM_ProbeVsLibavformat, f)
        ->UseManualTime()
        ->Iterations(300)  // manual time counts only the probe: cap the lavf cost
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
