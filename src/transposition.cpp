#include "transposition.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform.hpp"

namespace tarvo {

// Proved results are stored as distances from the node, not from the root.
std::int32_t score_to_tt(std::int32_t score, std::size_t ply) {
  const auto p = std::int32_t(ply);
  return score >= DECISIVE_BOUND ? score + p : score <= -DECISIVE_BOUND ? score - p : score;
}

std::int32_t score_from_tt(std::int32_t score, std::size_t ply) {
  const auto p = std::int32_t(ply);
  return score >= DECISIVE_BOUND ? score - p : score <= -DECISIVE_BOUND ? score + p : score;
}

namespace {

// The slot's 16-bit score: plain scores as they are, mate scores as
// 32767 minus their distance (which is below 1000), tablebase scores as
// 31000 minus theirs (also below 1000), so the three ranges never meet.
constexpr std::int32_t TT_MATE_CODE = 32767;
// Replacement: a search older counts as this many plies shallower...
constexpr int REPLACE_AGE_WEIGHT = 8;
// ...and a bound of this search does not replace an entry of it more than
// this many plies deeper.
constexpr int REPLACE_DEPTH_MARGIN = 3;
constexpr std::int32_t TT_TB_CODE = 31000;
static_assert(TT_TB_CODE - (TB_WIN - DECISIVE_BOUND) >= TT_SCORE_LIMIT &&
              TT_TB_CODE < TT_MATE_CODE - (MATE - MATE_BOUND));

std::uint16_t encode_score(std::int32_t s) {
  if (s >= MATE_BOUND)
    return std::uint16_t(std::int16_t(TT_MATE_CODE - (MATE - s)));
  if (s <= -MATE_BOUND)
    return std::uint16_t(std::int16_t(-(TT_MATE_CODE - (MATE + s))));
  if (s > DECISIVE_BOUND)
    return std::uint16_t(std::int16_t(TT_TB_CODE - (TB_WIN - s)));
  if (s < -DECISIVE_BOUND)
    return std::uint16_t(std::int16_t(-(TT_TB_CODE - (TB_WIN + s))));
  return std::uint16_t(std::int16_t(std::clamp(s, -TT_SCORE_LIMIT, TT_SCORE_LIMIT)));
}

std::int32_t decode_score(std::uint16_t bits) {
  const std::int32_t v = std::int16_t(bits);
  if (v > TT_TB_CODE)
    return MATE - (TT_MATE_CODE - v);
  if (v < -TT_TB_CODE)
    return -(MATE - (TT_MATE_CODE + v));
  if (v > TT_SCORE_LIMIT)
    return TB_WIN - (TT_TB_CODE - v);
  if (v < -TT_SCORE_LIMIT)
    return -(TB_WIN - (TT_TB_CODE + v));
  return v;
}

// data word: score 16 | static evaluation 16 | move 16 | depth 8 | generation 6, bound 2.
std::uint64_t pack(const TTEntry& e, std::uint8_t generation) {
  return std::uint64_t(encode_score(e.score)) | (std::uint64_t(std::uint16_t(e.static_eval)) << 16) |
         (std::uint64_t(e.best_move.data) << 32) | (std::uint64_t(e.depth) << 48) |
         (std::uint64_t((generation << 2) | (e.flag & 3)) << 56);
}

EntryFlag flag_of(std::uint64_t data) { return EntryFlag((data >> 56) & 3); }
std::uint8_t generation_of(std::uint64_t data) { return std::uint8_t(data >> 58); }
std::uint8_t depth_of(std::uint64_t data) { return std::uint8_t(data >> 48); }

TTEntry unpack(std::uint64_t key, std::uint64_t data) {
  return {key,           decode_score(std::uint16_t(data)),      Move(std::uint16_t(data >> 32)), depth_of(data),
          flag_of(data), std::int16_t(std::uint16_t(data >> 16))};
}

}  // namespace

std::optional<TTEntry> TranspositionTable::lookup(std::uint64_t hash_key) const {
  const TTBucket& bucket = buckets[hash_key & mask];
  for (const TTEntryInternal& slot : bucket.slots) {
    auto& s = const_cast<TTEntryInternal&>(slot);
    const std::uint64_t data = std::atomic_ref(s.data).load(std::memory_order_relaxed);
    const std::uint64_t key = std::atomic_ref(s.key).load(std::memory_order_relaxed);
    if ((key ^ data) == hash_key && flag_of(data) != Missing)
      return unpack(hash_key, data);
  }
  return std::nullopt;
}

void TranspositionTable::write(std::uint64_t hash, const TTEntry& entry) {
  TTBucket& bucket = buckets[hash & mask];
  TTEntryInternal* victim = nullptr;
  std::uint64_t victim_data = 0;
  int worst = 1 << 30;
  for (TTEntryInternal& slot : bucket.slots) {
    const std::uint64_t data = std::atomic_ref(slot.data).load(std::memory_order_relaxed);
    const std::uint64_t key = std::atomic_ref(slot.key).load(std::memory_order_relaxed);
    if (flag_of(data) == Missing || (key ^ data) == hash) {
      victim = &slot;
      victim_data = data;
      break;
    }
    // Older searches' entries go first, then the shallowest.
    const int age = (generation - generation_of(data)) & GENERATION_MASK;
    const int value = int(depth_of(data)) - REPLACE_AGE_WEIGHT * age;
    if (value < worst) {
      worst = value;
      victim = &slot;
      victim_data = data;
    }
  }
  TTEntry e = entry;
  const bool same = flag_of(victim_data) != Missing &&
                    (std::atomic_ref(victim->key).load(std::memory_order_relaxed) ^ victim_data) == hash;
  if (same) {
    // A deeper result of this search survives a shallow non-exact one.
    if (e.flag != Exact && generation_of(victim_data) == generation &&
        e.depth + REPLACE_DEPTH_MARGIN < depth_of(victim_data))
      return;
    if (e.best_move.is_null())
      e.best_move = Move(std::uint16_t(victim_data >> 32));
  }
  const std::uint64_t data = pack(e, generation);
  std::atomic_ref(victim->data).store(data, std::memory_order_relaxed);
  std::atomic_ref(victim->key).store(hash ^ data, std::memory_order_relaxed);
}

unsigned TranspositionTable::hashfull() const {
  const std::size_t sample = std::min<std::size_t>(1000 / TT_BUCKET_SLOTS, mask + 1);
  unsigned used = 0;
  for (std::size_t i = 0; i < sample; ++i)
    for (TTEntryInternal& slot : buckets[i].slots) {
      const std::uint64_t data = std::atomic_ref(slot.data).load(std::memory_order_relaxed);
      used += flag_of(data) != Missing && generation_of(data) == generation;
    }
  return unsigned(used * 1000 / (sample * TT_BUCKET_SLOTS));
}

unsigned log2_megabytes(std::uint64_t megabytes) {
  megabytes = std::clamp<std::uint64_t>(megabytes, 1, MAX_HASH_MB);
  return unsigned(std::log2(float(megabytes)));
}

void TableDeleter::operator()(char* p) const {
  if (mapped_bytes)
    unmap_pages(p, mapped_bytes);
  else
    std::free(p);
}

namespace {

// A table larger than the machine's memory would be granted by an
// overcommitting kernel and then kill the process as the search fills it.
void check_fits_in_memory(std::size_t bytes) {
  const std::uint64_t memory = physical_memory_bytes();
  if (memory > 0 && bytes > memory)
    throw std::bad_alloc();
}

// Every probe of a large table lands on a page of its own, so on 4 KiB
// pages most probes also miss the TLB. Tables of a huge page or more
// are mapped on a 2 MiB boundary and offered to the kernel as huge pages
// (it may decline; the table works either way). Fresh anonymous pages read
// as zero and are handed out lazily, as calloc's are.
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// The first multiple of `alignment` (a power of two) at or above p.
TTBucket* align_up(void* p, std::size_t alignment) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<TTBucket*>((address + alignment - 1) & ~std::uintptr_t(alignment - 1));
}

std::unique_ptr<char[], TableDeleter> zeroed_buckets(std::size_t n, TTBucket*& first) {
  const std::size_t table_bytes = n * sizeof(TTBucket);
  check_fits_in_memory(table_bytes + sizeof(TTBucket));
  if (table_bytes >= HUGE_PAGE_BYTES) {
    // One huge page of slack leaves room to start at its boundary.
    const std::size_t mapped = table_bytes + HUGE_PAGE_BYTES;
    if (void* p = map_pages(mapped)) {
      first = align_up(p, HUGE_PAGE_BYTES);
      advise_huge_pages(first, table_bytes);
      // Fresh pages are mapped on first write: take those faults now, while
      // the GUI waits for readyok, not during the first search on its clock.
      std::memset(static_cast<void*>(first), 0, table_bytes);
      return std::unique_ptr<char[], TableDeleter>(static_cast<char*>(p), TableDeleter{mapped});
    }
  }
  // Small tables, or no mapping to be had: one spare bucket leaves room to
  // start at a cache-line boundary.
  auto* p = static_cast<char*>(std::calloc(n + 1, sizeof(TTBucket)));
  if (!p)
    throw std::bad_alloc();
  first = align_up(p, alignof(TTBucket));
  std::memset(static_cast<void*>(first), 0, table_bytes);
  return std::unique_ptr<char[], TableDeleter>(p);
}

}  // namespace

TranspositionTable TranspositionTable::with_log2_capacity(unsigned k) {
  TranspositionTable t;
  t.size = t.capacity = std::size_t{1} << k;
  t.mask = t.size / TT_BUCKET_SLOTS - 1;
  t.memory = zeroed_buckets(t.size / TT_BUCKET_SLOTS, t.buckets);
  return t;
}

TranspositionTable TranspositionTable::in_megabytes(std::uint64_t megabytes) {
  return with_log2_capacity(16 + log2_megabytes(megabytes));
}

// Only while no search runs, so plain copies are safe.
void TranspositionTable::resize(std::uint64_t megabytes) {
  const std::size_t new_size = std::size_t{1} << (16 + log2_megabytes(megabytes));
  if (new_size > capacity) {
    TTBucket* first = nullptr;
    auto grown = zeroed_buckets(new_size / TT_BUCKET_SLOTS, first);
    std::memcpy(static_cast<void*>(first), buckets, size * sizeof(TTEntryInternal));
    memory = std::move(grown);
    buckets = first;
    capacity = new_size;
  } else if (new_size > size) {
    // Slots above the old size may hold stale entries from before a shrink.
    std::memset(static_cast<void*>(buckets + size / TT_BUCKET_SLOTS), 0, (new_size - size) * sizeof(TTEntryInternal));
  }
  size = new_size;
  mask = size / TT_BUCKET_SLOTS - 1;
}

void TranspositionTable::clear() { std::memset(static_cast<void*>(buckets), 0, size * sizeof(TTEntryInternal)); }

}  // namespace tarvo
