#pragma once
// The network: 768 inputs -> 256 or 512 hidden units per perspective -> 1
// output. The accumulator holds the hidden-layer sums of the current position
// for both points of view and is kept current move by move.

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "types.hpp"

namespace tarvo {

struct Board;
struct Move;

constexpr std::size_t NNUE_INPUTS = 768;
// The two widths of hidden layer (per perspective) a network may have. An
// image has no header: its size tells the width.
constexpr std::size_t NNUE_NARROW = 256;
constexpr std::size_t NNUE_WIDE = 512;
constexpr std::size_t NNUE_MAX_HIDDEN = NNUE_WIDE;
constexpr bool is_network_width(std::size_t hidden) { return hidden == NNUE_NARROW || hidden == NNUE_WIDE; }
// Bytes of an image: feature weights, feature biases, output weights (both
// halves) and the output bias, all int16.
constexpr std::size_t image_bytes(std::size_t hidden) { return 2 * (NNUE_INPUTS * hidden + 3 * hidden + 1); }
static_assert(image_bytes(NNUE_NARROW) == 394754 && image_bytes(NNUE_WIDE) == 789506);

namespace nnue {

// Fixed-point scales of the image: a hidden activation of 1.0 is QA (lanes
// are clipped to 0..QA), an output weight of 1.0 is QB, and one unit of
// output is SCORE_SCALE centipawns.
constexpr std::int32_t QA = 255;
constexpr std::int32_t QB = 64;
constexpr std::int32_t SCORE_SCALE = 400;

}  // namespace nnue

// The input row of a piece on a square as `view` sees the board. White sees
// it as it is; Black sees it flipped top to bottom with the colours swapped,
// so that both views read their own pieces alike.
constexpr std::size_t feature_index(Colour view, Piece piece, Square sq) {
  return view == White ? std::size_t(piece) * 64 + sq
                       : std::size_t(piece < 6 ? piece + 6 : piece - 6) * 64 + flip_rank(sq);
}

// Activation of one hidden unit: the lane clipped to 0..QA, squared.
constexpr std::int32_t squared_crelu(std::int16_t lane) {
  const std::int32_t c = lane < 0 ? 0 : lane > nnue::QA ? nnue::QA : lane;
  return c * c;
}

// The weights of a network of either width, in storage sized by its width.
// The fields are views into that storage, so a copy gets its own views.
struct Network {
  std::span<std::int16_t> feature_weights;  // INPUTS rows of `hidden` lanes
  std::span<std::int16_t> feature_biases;   // hidden
  std::span<std::int16_t> output_weights;   // the side to move's half, then the other's
  std::int16_t output_bias = 0;

  // Every weight zero.
  explicit Network(std::size_t hidden = NNUE_NARROW);
  Network(const Network& other);
  Network(Network&& other) noexcept;
  Network& operator=(const Network& other);
  Network& operator=(Network&& other) noexcept;

  std::size_t hidden() const { return feature_biases.size(); }
  bool operator==(const Network& other) const;

 private:
  // Rows on cache-line boundaries, as the built-in image lies: no vector load
  // of a row straddles two lines.
  template <typename T>
  struct LineAligned {
    using value_type = T;
    LineAligned() = default;
    template <typename U>
    LineAligned(const LineAligned<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{64})); }
    void deallocate(T* p, std::size_t) { ::operator delete (p, std::align_val_t{64}); }
    bool operator==(const LineAligned&) const = default;
  };
  std::vector<std::int16_t, LineAligned<std::int16_t>> storage;  // the three arrays back to back, as in the image
  void bind();
};

// The network every evaluation uses: the one built into the program unless
// another has been loaded (nnue::load_network).
extern const Network& MODEL;

// A piece on a square: one input of the network.
struct PieceSquare {
  Piece piece = NO_PIECE;
  Square square = NO_SQUARE;

  bool operator==(const PieceSquare&) const = default;
};

// What a move changes among the network's inputs: the pieces it puts down
// and the pieces it lifts. A castling moves two pieces; a capture lifts the
// victim too; a null move changes nothing.
struct PieceChanges {
  std::array<PieceSquare, 2> added{};
  std::array<PieceSquare, 2> removed{};
  std::uint8_t adds = 0, removes = 0;

  bool operator==(const PieceChanges&) const = default;
};

// The changes of playing `m`, a pseudo-legal move of `before`.
PieceChanges piece_changes(const Board& before, Move m);

// Room for the wider network; only the first hidden() lanes of each
// perspective are read or written, so a narrow network costs what it would
// with arrays of its own size.
struct Accumulator {
  std::array<std::int16_t, NNUE_MAX_HIDDEN> white;
  std::array<std::int16_t, NNUE_MAX_HIDDEN> black;

  // Both perspectives equal to the feature biases: the empty board.
  static Accumulator defaults();
  // Built from scratch; any network, so that the tools see what the engine
  // would compute with theirs.
  static Accumulator from_board(const Board& board, const Network& net = MODEL);

  // Becomes `parent` with `changes` made, in one pass over the lanes, on the
  // built-in network.
  void apply(const Accumulator& parent, const PieceChanges& changes);

  // The built-in network's output for `side` to move.
  std::int32_t evaluate(Colour side) const;
};

// Whether the first `hidden` lanes of both perspectives agree: the lanes a
// network of that width reads (the rest may hold anything).
bool same_lanes(const Accumulator& a, const Accumulator& b, std::size_t hidden = MODEL.hidden());

// The accumulators of the line under search, one per ply. Making a move
// only notes what it changed; an accumulator is brought up to date from its
// parent when its position is evaluated, so that nodes cut before they need
// an evaluation cost the network nothing, and taking a move back costs
// nothing at all.
struct AccumulatorStack {
  // Cache-line aligned, so that no vector load of the lanes straddles two lines.
  struct alignas(64) Entry {
    Accumulator acc;
    PieceChanges changes;  // from the position one ply up to this one
    bool ready = false;    // acc is this position's
  };
  std::array<Entry, PLY_SLOTS + 1> entries{};

  // `position` stands at `ply`, the root of what follows: its accumulator
  // is built from scratch.
  void reset(const Board& position, std::size_t ply = 0);
  // The move about to be made from `ply` changes these pieces.
  void push(std::size_t ply, const PieceChanges& changes) {
    if (ply + 1 >= entries.size()) [[unlikely]]
      internal_error("accumulator stack overflow");
    Entry& next = entries[ply + 1];
    next.changes = changes;
    next.ready = false;
  }
  // The accumulator of the position at `ply`, brought up to date.
  const Accumulator& at(std::size_t ply) {
    if (ply < entries.size() && entries[ply].ready) [[likely]]
      return entries[ply].acc;
    return catch_up(ply);
  }

 private:
  const Accumulator& catch_up(std::size_t ply);
};

namespace nnue {

// Each piece of the network's arithmetic is written twice: lane by lane
// (the *_scalar forms, compiled on every target as the reference) and with
// the vectors of the target's instruction set (src/nnue/simd.hpp; the scalar
// form again on a target without one). Both must agree bit for bit for any
// network of either width; the engine uses the vector forms.

// lanes = the feature biases plus the rows of `features`, every lane modulo
// 2^16: one perspective of an accumulator built from scratch.
void accumulate(const Network& net, std::span<const std::uint16_t> features, std::int16_t* lanes);
void accumulate_scalar(const Network& net, std::span<const std::uint16_t> features, std::int16_t* lanes);

// out = parent with `changes` made on `net`'s rows, both perspectives
// (Accumulator::apply is the vector form on MODEL).
void apply(const Network& net, const Accumulator& parent, Accumulator& out, const PieceChanges& changes);
void apply_scalar(const Network& net, const Accumulator& parent, Accumulator& out, const PieceChanges& changes);

// The instruction set of the vector forms: "AVX-512", "AVX2", "SSE4.1",
// "SSE2", "NEON" or "scalar".
const char* simd_name();

// The output layer; Accumulator::evaluate is the vector form on MODEL.
std::int32_t evaluate_scalar(const Accumulator& acc, Colour side, const Network& net);
std::int32_t evaluate_vector(const Accumulator& acc, Colour side, const Network& net);

// From the weighted activation sum (taken modulo 2^32) to the score:
// /QA, +bias, *SCORE_SCALE, /(QA*QB), 32-bit two's-complement throughout.
std::int32_t scale_output(std::uint32_t sum, std::int16_t bias);

// Whether every output weight lies within +-128, so that activation times
// weight fits a signed 16-bit lane and the cheaper vector product is exact.
bool output_weights_fit_16bit(const Network& net);

// Number of bytes of the image built into the program.
std::size_t embedded_image_size();

// The positions the overflow bounds cover: at most this many pieces, each on
// its own square, no pawn on the first or last rank.
constexpr std::size_t BOUNDS_MAX_PIECES = 32;

// Worst-case ranges of the engine's arithmetic over those positions. Both
// points of view use the same rows, so one range per lane serves both.
struct Bounds {
  std::int64_t lane_max = 0, lane_min = 0;      // over all lanes
  std::size_t lanes_outside = 0;                // lanes that can leave 16 bits
  std::int64_t sum_max = 0, sum_min = 0;        // weighted activation sum
  std::int64_t scaled_max = 0, scaled_min = 0;  // (sum / 255 + bias) * 400
  std::vector<std::string> violations;          // empty: safe
};
// The check every network passes before the engine evaluates with it: the
// trainer's export, the build (make EVALFILE=...) and the EvalFile option.
Bounds check_bounds(const Network& net);

// The network of an image's bytes, its width told by their number: empty on
// success, else why they are no image (the size, named with `name`).
std::string parse_image(std::span<const unsigned char> bytes, const std::string& name, Network& net);
// Reads an image file of either width into `net`: empty on success, else why
// the file is no image (unreadable, a directory, the wrong size). `net` is
// unchanged on failure.
std::string read_image(const std::string& path, Network& net);
// Makes `net` the network of every evaluation from now on (MODEL's address
// stays, its storage sized for `net`'s width), with what the evaluation
// derives from the weights recomputed.
// Refuses a network outside the bounds: returns why, MODEL unchanged. Never
// while a search or anything else evaluates: accumulators built with the old
// network are stale afterwards.
std::string use_network(const Network& net);
// read_image then use_network; the current network stays on any failure.
std::string load_network(const std::string& path);
// Back to the network built into the program.
void use_builtin_network();
bool builtin_network_in_use();

}  // namespace nnue

}  // namespace tarvo
