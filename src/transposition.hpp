#pragma once
// The shared transposition table: one slot per key, two relaxed atomic words,
// no locks. Every write replaces its slot.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "move.hpp"

enum EntryFlag : std::uint8_t { Missing, Exact, LowerBound, UpperBound };

struct TTEntry {
  std::uint64_t hash_key;
  std::int32_t eval;
  Move best_move;
  std::uint8_t depth;
  EntryFlag flag;

  static TTEntry make(std::uint8_t depth, std::int32_t eval, EntryFlag flag, Move best_move, std::uint64_t hash_key) {
    return {hash_key, eval, best_move, depth, flag};
  }
  // The data word of a slot; a zero word is an empty slot.
  std::uint64_t pack() const {
    return std::uint64_t(std::uint32_t(eval)) | (std::uint64_t(best_move.data) << 32) |
           (std::uint64_t(depth) << 48) | (std::uint64_t(flag) << 56);
  }
  static TTEntry unpack(std::uint64_t key, std::uint64_t data) {
    return {key, std::int32_t(std::uint32_t(data)), Move(std::uint16_t(data >> 32)), std::uint8_t(data >> 48),
            EntryFlag(data >> 56)};
  }
};

// Plain words, accessed only through relaxed atomic_ref: a zero-filled
// allocation is a table of empty slots, and the kernel hands those out lazily.
struct TTEntryInternal {
  std::uint64_t data;
  std::uint64_t key;
};

struct FreeDeleter {
  void operator()(TTEntryInternal* p) const;
};

// Largest Hash value offered to users, in MiB.
constexpr std::uint64_t MAX_HASH_MB = 1048576;

struct TranspositionTable {
  std::unique_ptr<TTEntryInternal[], FreeDeleter> tt;
  std::size_t capacity = 0;  // slots allocated
  std::size_t size = 0;      // slots in use, a power of two
  std::size_t mask = 0;

  static TranspositionTable with_log2_capacity(unsigned k);
  static TranspositionTable in_megabytes(std::uint64_t megabytes);
  // Throws std::bad_alloc and keeps the old table when memory is short or the
  // request exceeds the machine's physical memory.
  void resize(std::uint64_t megabytes);

  std::optional<TTEntry> lookup(std::uint64_t hash_key) const {
    TTEntryInternal& slot = tt[hash_key & mask];
    std::uint64_t data = std::atomic_ref(slot.data).load(std::memory_order_relaxed);
    std::uint64_t key = std::atomic_ref(slot.key).load(std::memory_order_relaxed);
    if ((data >> 56) == Missing || key != hash_key)
      return std::nullopt;
    return TTEntry::unpack(key, data);
  }
  void write(std::uint64_t hash, const TTEntry& entry) {
    TTEntryInternal& slot = tt[hash & mask];
    std::atomic_ref(slot.data).store(entry.pack(), std::memory_order_relaxed);
    std::atomic_ref(slot.key).store(entry.hash_key, std::memory_order_relaxed);
  }
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&tt[hash & mask]); }
};

// The size rule: log2 of the request (at least 1 MiB), at most the offered maximum.
unsigned log2_megabytes(std::uint64_t megabytes);
