// The one source of unpredictable values of the probes: identifiers, first sequence numbers and
// the secrets that echo data carries, so that nobody off the path can forge answers blind.
//
// Thread-safe; nothing here blocks (the kernel's generator is asked without waiting for entropy).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace korvelin {

// Fills `size` bytes at `out` from the kernel's generator. Should that fail, the clock, the
// process id and a counter still make the bytes hard to guess.
void RandomBytes(uint8_t* out, size_t size);

// 16 unpredictable bits.
uint16_t RandomU16();

// Sequence numbers of one kind of request: they start at a random value in each process (drawn
// anew in a forked child, which would otherwise go on from its parent's value). Thread-safe.
class SequenceCounter {
 public:
  uint16_t Take();

 private:
  std::mutex mutex_;
  pid_t owner_ = 0;
  uint16_t next_ = 0;
};

}  // namespace korvelin
