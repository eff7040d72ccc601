#pragma once
// The shared transposition table: buckets of four slots, each slot two
// relaxed atomic words and no locks. A slot keeps its key XORed with its data,
// so a slot torn by two writers reads back as a miss rather than as a wrong
// entry.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "move.hpp"
#include "score.hpp"

namespace tarvo {

enum EntryFlag : std::uint8_t { Missing, Exact, LowerBound, UpperBound };

// Search scores count mates from the root; the table counts them from the
// node that stores them, so an entry means the same at any ply.
std::int32_t score_to_tt(std::int32_t score, std::size_t ply);
std::int32_t score_from_tt(std::int32_t score, std::size_t ply);

struct TTEntry {
  std::uint64_t hash_key;
  std::int32_t score;  // search score, counted from this node for mates
  Move best_move;
  std::uint8_t depth;
  EntryFlag flag;
  std::int16_t static_eval;  // the evaluation of the position

  static TTEntry make(std::uint8_t depth, std::int32_t score, EntryFlag flag, Move best_move, std::uint64_t hash_key,
                      std::int16_t static_eval = 0) {
    return {hash_key, score, best_move, depth, flag, static_eval};
  }
};

// Plain words, accessed only through relaxed atomic_ref: a zero-filled
// allocation is a table of empty slots, and the kernel hands those out lazily.
struct TTEntryInternal {
  std::uint64_t data;
  std::uint64_t key;  // the position's key XOR data
};

constexpr std::size_t TT_BUCKET_SLOTS = 4;
struct alignas(64) TTBucket {
  TTEntryInternal slots[TT_BUCKET_SLOTS];
};

// Releases the table's memory however it was obtained: mapped pages keep
// their length here, a heap block has none.
struct TableDeleter {
  std::size_t mapped_bytes = 0;
  void operator()(char* p) const;
};

// Searches are told apart by a 6-bit generation, which wraps.
constexpr std::uint8_t GENERATION_MASK = 63;

// Largest Hash value offered to users, in MiB.
constexpr std::uint64_t MAX_HASH_MB = 1048576;

struct TranspositionTable {
  std::unique_ptr<char[], TableDeleter> memory;  // owns the allocation
  TTBucket* buckets = nullptr;                   // its first 64-byte boundary
  std::size_t capacity = 0;                      // slots allocated
  std::size_t size = 0;                          // slots in use, a power of two
  std::size_t mask = 0;                          // bucket index mask
  std::uint8_t generation = 0;                   // of the current search, 6 bits

  static TranspositionTable with_log2_capacity(unsigned k);
  static TranspositionTable in_megabytes(std::uint64_t megabytes);
  // Throws std::bad_alloc and keeps the old table when memory is short or the
  // request exceeds the machine's physical memory.
  void resize(std::uint64_t megabytes);
  // Empties every slot (only while no search runs).
  void clear();
  // A new search: entries of older searches become the first to be replaced.
  void new_search() { generation = std::uint8_t((generation + 1) & GENERATION_MASK); }

  std::optional<TTEntry> lookup(std::uint64_t hash_key) const;
  void write(std::uint64_t hash, const TTEntry& entry);
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&buckets[hash & mask]); }
  // Slots in use by the current search, per mille of a sample.
  unsigned hashfull() const;
};

// The size rule: log2 of the request (at least 1 MiB), at most the offered maximum.
unsigned log2_megabytes(std::uint64_t megabytes);

}  // namespace tarvo
