// Walks every tag of the input (whole, and again in pieces, which must give the
// same tags), parses the audio and video headers, scans the key frames, and
// decodes every script tag (and the raw input) as AMF0 on a thread with a
// 256 KiB stack, so that unbounded recursion would overflow it and show.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/flv/amf0.h"
#include "platform/flv/flv.h"

namespace {

using movra::flv::Bytes;
namespace flv = movra::flv;
namespace amf0 = movra::amf0;

constexpr std::size_t kAmfStack = 256 * 1024;

struct AmfJob {
  Bytes input;
  std::vector<Bytes> scripts;
  std::vector<flv::KeyFrame> scanned;
  std::uint64_t scanned_to = 0;
};

void DecodeScripts(const AmfJob& job) {
  std::size_t used = 0;
  (void)amf0::DecodeValue(job.input, &used);
  if (used > job.input.size()) abort();
  for (Bytes data : job.scripts) {
    const auto tag = amf0::DecodeScriptTag(data);
    if (!tag.ok()) continue;
    const amf0::Metadata m = amf0::ExtractMetadata(tag.value().value);
    const auto chosen = flv::ChooseKeyFrames(m.keyframes, job.scanned, job.scanned_to);
    if (!chosen.from_metadata && chosen.entries != job.scanned) abort();
  }
}

void* RunAmfJob(void* job) {
  DecodeScripts(*static_cast<AmfJob*>(job));
  return nullptr;
}

void OnSmallStack(AmfJob& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kAmfStack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, RunAmfJob, &job) != 0) abort();
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

void ParseBody(const flv::Tag& tag, AmfJob& job) {
  if (tag.data.data() < job.input.data() || tag.data.data() + tag.data.size() > job.input.data() + job.input.size()) {
    abort();
  }
  switch (tag.header.type) {
    case 8:
      if (const auto a = flv::ParseAudioTag(tag.data)) (void)a->sample_rate();
      break;
    case 9:
      if (const auto v = flv::ParseVideoTag(tag.data)) (void)v->seekable();
      break;
    case 18:
      job.scripts.push_back(tag.data);
      break;
    default:
      break;
  }
}

// The tag offsets seen when the input arrives in pieces of `chunk` bytes.
std::vector<std::uint64_t> OffsetsInPieces(Bytes input, std::size_t chunk) {
  std::vector<std::uint64_t> offsets;
  flv::TagReader reader(input.first(0), false);
  for (std::size_t n = 0;;) {
    n = std::min(input.size(), n + chunk);
    reader.Extend(input.first(n), n == input.size());
    while (const auto tag = reader.Next()) offsets.push_back(tag->offset);
    if (n == input.size()) return offsets;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  AmfJob job;
  job.input = Bytes(data, size);
  std::vector<std::uint64_t> offsets;
  flv::TagReader reader(job.input);
  while (const auto tag = reader.Next()) {
    offsets.push_back(tag->offset);
    ParseBody(*tag, job);
  }
  const std::size_t chunk = size > 0 ? 1 + data[size - 1] * 7u : 1;
  if (OffsetsInPieces(job.input, chunk) != offsets) abort();
  job.scanned = flv::ScanKeyFrames(job.input, true, &job.scanned_to);
  OnSmallStack(job);
  return 0;
}
