#include "transposition.hpp"

#include <algorithm>
#include <cmath>

unsigned log2_megabytes(std::uint64_t megabytes) {
  megabytes = std::clamp<std::uint64_t>(megabytes, 1, MAX_HASH_MB);
  return unsigned(std::log2(float(megabytes)));
}

static std::unique_ptr<TTEntryInternal[]> zeroed_slots(std::size_t n) {
  // value-initialised: every word starts at zero (an empty slot)
  return std::make_unique<TTEntryInternal[]>(n);
}

TranspositionTable TranspositionTable::with_log2_capacity(unsigned k) {
  TranspositionTable t;
  t.size = t.capacity = std::size_t{1} << k;
  t.mask = t.size - 1;
  t.tt = zeroed_slots(t.size);
  return t;
}

TranspositionTable TranspositionTable::in_megabytes(std::uint64_t megabytes) {
  return with_log2_capacity(16 + log2_megabytes(megabytes));
}

void TranspositionTable::resize(std::uint64_t megabytes) {
  std::size_t new_size = std::size_t{1} << (16 + log2_megabytes(megabytes));
  if (new_size > capacity) {
    auto grown = zeroed_slots(new_size);
    for (std::size_t i = 0; i < size; ++i) {
      grown[i].data.store(tt[i].data.load(std::memory_order_relaxed), std::memory_order_relaxed);
      grown[i].key.store(tt[i].key.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    tt = std::move(grown);
    capacity = new_size;
  } else if (new_size > size) {
    // Slots above the old size may hold stale entries from before a shrink.
    for (std::size_t i = size; i < new_size; ++i) {
      tt[i].data.store(0, std::memory_order_relaxed);
      tt[i].key.store(0, std::memory_order_relaxed);
    }
  }
  size = new_size;
  mask = size - 1;
}
