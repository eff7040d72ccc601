#include "transposition.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

unsigned log2_megabytes(std::uint64_t megabytes) {
  megabytes = std::clamp<std::uint64_t>(megabytes, 1, MAX_HASH_MB);
  return unsigned(std::log2(float(megabytes)));
}

void FreeDeleter::operator()(TTEntryInternal* p) const { std::free(p); }

// A table larger than the machine's memory would be granted by an
// overcommitting kernel and then kill the process as the search fills it.
static void check_fits_in_memory(std::size_t bytes) {
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0 && bytes > std::size_t(pages) * std::size_t(page))
    throw std::bad_alloc();
}

static std::unique_ptr<TTEntryInternal[], FreeDeleter> zeroed_slots(std::size_t n) {
  check_fits_in_memory(n * sizeof(TTEntryInternal));
  auto* p = static_cast<TTEntryInternal*>(std::calloc(n, sizeof(TTEntryInternal)));
  if (!p)
    throw std::bad_alloc();
  return std::unique_ptr<TTEntryInternal[], FreeDeleter>(p);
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

// Only while no search runs, so plain copies are safe.
void TranspositionTable::resize(std::uint64_t megabytes) {
  std::size_t new_size = std::size_t{1} << (16 + log2_megabytes(megabytes));
  if (new_size > capacity) {
    auto grown = zeroed_slots(new_size);
    std::memcpy(grown.get(), tt.get(), size * sizeof(TTEntryInternal));
    tt = std::move(grown);
    capacity = new_size;
  } else if (new_size > size) {
    // Slots above the old size may hold stale entries from before a shrink.
    std::memset(tt.get() + size, 0, (new_size - size) * sizeof(TTEntryInternal));
  }
  size = new_size;
  mask = size - 1;
}
