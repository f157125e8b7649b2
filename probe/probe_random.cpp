#include "probe/probe_random.h"

#include <errno.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace korvelin {

void RandomBytes(uint8_t* out, size_t size) {
  size_t filled = 0;
  for (int attempt = 0; attempt < 4 && filled < size; ++attempt) {
    const ssize_t got = getrandom(out + filled, size - filled, GRND_NONBLOCK);
    if (got > 0) {
      filled += static_cast<size_t>(got);
      --attempt;  // progress: keep going
      continue;
    }
    if (got < 0 && errno != EINTR) break;
  }
  if (filled == size) return;
  // No entropy to be had: a mix of what a blind attacker cannot see exactly.
  static std::atomic<uint64_t> counter{0};
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t state = (static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + now.tv_nsec) ^
                   (static_cast<uint64_t>(getpid()) << 32) ^
                   (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  for (; filled < size; ++filled) {
    // splitmix64 steps
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    out[filled] = static_cast<uint8_t>(z ^ (z >> 31));
  }
}

uint16_t RandomU16() {
  uint8_t bytes[2];
  RandomBytes(bytes, sizeof bytes);
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint16_t SequenceCounter::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  const pid_t self = getpid();
  if (owner_ != self) {
    owner_ = self;
    next_ = RandomU16();
  }
  return next_++;
}

}  // namespace korvelin
