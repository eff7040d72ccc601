#include "tablebase.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>

#include "movegen.hpp"
#include "platform.hpp"

namespace tarvo {

namespace {

namespace fs = std::filesystem;

// The library's entry points, as its C header declares them. The header's
// probe functions are inline wrappers around the *_impl ones that refuse
// castling rights (and, for WDL, a non-zero fifty-move counter) first; the
// callers below do the same.
using InitFn = bool (*)(const char*);
using ProbeWdlFn = unsigned (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                std::uint64_t, std::uint64_t, std::uint64_t, unsigned, bool);
using ProbeRootFn = unsigned (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                 std::uint64_t, std::uint64_t, std::uint64_t, unsigned, unsigned, bool, unsigned*);

constexpr unsigned RESULT_FAILED = 0xFFFFFFFF;
constexpr std::size_t MAX_ROOT_RESULTS = 193;
constexpr unsigned result_wdl(unsigned r) { return r & 0xF; }
constexpr unsigned result_to(unsigned r) { return (r >> 4) & 0x3F; }
constexpr unsigned result_from(unsigned r) { return (r >> 10) & 0x3F; }
constexpr unsigned result_promotes(unsigned r) { return (r >> 16) & 0x7; }
constexpr unsigned result_dtz(unsigned r) { return r >> 20; }

// A table file starts with one of these (little-endian) and, as the
// generator pads it, is 16 bytes past a multiple of 64 long.
constexpr std::uint32_t WDL_MAGIC = 0x5d23e871;
constexpr std::uint32_t DTZ_MAGIC = 0xa50c66d7;
constexpr std::uintmax_t FILE_PADDING_MODULUS = 64;
constexpr std::uintmax_t FILE_PADDING_REMAINDER = 16;

struct Library {
  void* handle = nullptr;
  InitFn init = nullptr;
  ProbeWdlFn probe_wdl = nullptr;
  ProbeRootFn probe_root = nullptr;
  unsigned* largest = nullptr;
};

// Guards every call into the library: Debian's build has no locking of its
// own and opens a table on its first probe.
std::mutex library_mutex;
Library library;
std::atomic<unsigned> loaded_pieces{0};
std::atomic<std::uint64_t> probe_depth_option{DEFAULT_SYZYGY_PROBE_DEPTH};
std::atomic<std::uint64_t> probe_limit_option{DEFAULT_SYZYGY_PROBE_LIMIT};
std::atomic<bool> fifty_move_rule_option{true};
// The directory of links to the files that passed the checks, which is
// what the library is given; removed when the tables change and when the
// program ends (see VettedDirRemoval below).
fs::path vetted_dir;

constexpr const char* LIBRARY_NAMES[] = {"libfathom.so.1", "libfathom.so"};
// What the Syzygy options answer in a build without tablebases (platform.hpp
// says why a Windows build is one).
constexpr const char* NO_TABLEBASE_SUPPORT = "this build of Tarvo has no tablebase support (Windows)";

// The first of `names` that loads, with its entry points; the reason in
// `error` when none is usable.
std::optional<Library> find_library(std::span<const char* const> names, std::string& error) {
  for (const char* name : names) {
    if (void* h = open_shared_library(name)) {
      Library lib;
      lib.handle = h;
      lib.init = reinterpret_cast<InitFn>(shared_library_symbol(h, "tb_init"));
      lib.probe_wdl = reinterpret_cast<ProbeWdlFn>(shared_library_symbol(h, "tb_probe_wdl_impl"));
      lib.probe_root = reinterpret_cast<ProbeRootFn>(shared_library_symbol(h, "tb_probe_root_impl"));
      lib.largest = static_cast<unsigned*>(shared_library_symbol(h, "TB_LARGEST"));
      if (lib.init && lib.probe_wdl && lib.probe_root && lib.largest)
        return lib;
      close_shared_library(h);
      error = std::string(name) + " lacks the functions Tarvo probes with";
      return std::nullopt;
    }
  }
  error = TABLEBASES_SUPPORTED ? "the Syzygy library (libfathom1) is not installed" : NO_TABLEBASE_SUPPORT;
  return std::nullopt;
}

bool open_library(std::string& error) {
  if (library.handle)
    return true;
  const std::optional<Library> lib = find_library(LIBRARY_NAMES, error);
  if (lib)
    library = *lib;
  return lib.has_value();
}

void remove_vetted_dir() {
  if (vetted_dir.empty())
    return;
  std::error_code ec;
  fs::remove_all(vetted_dir, ec);
  vetted_dir.clear();
}

// Without it every run with a SyzygyPath would leave its directory of links
// in the temporary directory. Defined after `vetted_dir`, so destroyed before it.
struct VettedDirRemoval {
  ~VettedDirRemoval() { remove_vetted_dir(); }
} vetted_dir_removal;

// Why a table file cannot be used; empty when it can.
std::string check_table_file(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec)
    return "cannot be read";
  if (size < FILE_PADDING_MODULUS + FILE_PADDING_REMAINDER || size % FILE_PADDING_MODULUS != FILE_PADDING_REMAINDER)
    return "is truncated or not a table (" + std::to_string(size) + " bytes)";
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return "cannot be read";
  unsigned char head[4] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const std::streamsize n = in.gcount();
  const std::uint32_t magic = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 | std::uint32_t(head[2]) << 16 |
                              std::uint32_t(head[3]) << 24;
  const bool wdl = file.extension() == ".rtbw";
  if (n != 4 || magic != (wdl ? WDL_MAGIC : DTZ_MAGIC))
    return "has a wrong header";
  return {};
}

// Links every usable table file of the path's directories into a fresh
// directory of its own; the messages say what was passed over.
std::size_t vet_tables(std::string_view path, TablebaseLoad& load) {
  const std::string scratch = make_scratch_directory("tarvo-syzygy-");
  if (scratch.empty()) {
    load.messages.push_back("cannot make a scratch directory for the tables");
    return 0;
  }
  vetted_dir = scratch;
  std::size_t files = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path dir(std::string(path.substr(start, end - start)));
    start = end + 1;
    if (dir.empty())
      continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      load.messages.push_back("cannot read tablebase directory " + dir.string());
      continue;
    }
    for (const fs::directory_entry& entry : it) {
      const fs::path file = entry.path();
      if (file.extension() != ".rtbw" && file.extension() != ".rtbz")
        continue;
      const fs::path link = vetted_dir / file.filename();
      if (fs::exists(link, ec))
        continue;  // the first directory holding a table wins, as for any path list
      if (const std::string why = check_table_file(file); !why.empty()) {
        load.messages.push_back("tablebase file " + file.string() + " " + why + ": left out");
        continue;
      }
      fs::create_symlink(fs::absolute(file), link, ec);
      if (!ec)
        ++files;
    }
  }
  return files;
}

// The position as the library takes it.
struct Probe {
  std::uint64_t white, black, kings, queens, rooks, bishops, knights, pawns;
  unsigned ep;
  bool white_to_move;
};

Probe probe_of(const Board& b) {
  const auto both = [&](PieceType t) { return b.pieces(White, t) | b.pieces(Black, t); };
  return {b.occupancies[White],
          b.occupancies[Black],
          both(King),
          both(Queen),
          both(Rook),
          both(Bishop),
          both(Knight),
          both(Pawn),
          b.en_passant == NO_SQUARE ? 0u : unsigned(b.en_passant),
          b.side_to_move == White};
}

bool probeable(const Board& b) {
  const std::uint64_t pieces = std::min<std::uint64_t>(loaded_pieces.load(std::memory_order_relaxed),
                                                       probe_limit_option.load(std::memory_order_relaxed));
  return pieces != 0 && b.castling == 0 && count(b.all()) <= pieces;
}

// The library's code, as the Syzygy50MoveRule option has it counted.
TbResult tb_result_of(unsigned code) { return counted_result(TbResult(int(code) - 2), fifty_move_rule()); }

}  // namespace

TablebaseLoad load_tablebases(std::string_view path) {
  const std::lock_guard lock(library_mutex);
  // GUIs and match runners send the same path before every game: tables
  // already loaded from it stay (the library's re-initialisation unmaps
  // what it had opened, with complaints on standard error).
  static std::string loaded_path;
  static TablebaseLoad last;
  if (loaded_pieces.load() != 0 && path == loaded_path) {
    TablebaseLoad again = last;
    again.messages.clear();
    return again;
  }
  loaded_path.clear();
  TablebaseLoad load;
  // The library's own init frees what an earlier one loaded (freeing it
  // here as well would free it twice); until then nothing probes.
  loaded_pieces.store(0);
  remove_vetted_dir();
  if (path.empty() || path == "<empty>")
    return load;
  std::string error;
  if (!TABLEBASES_SUPPORTED) {
    load.messages.push_back(std::string(NO_TABLEBASE_SUPPORT) + ": SyzygyPath " + std::string(path) + " is not used");
    return load;
  }
  if (!open_library(error)) {
    load.messages.push_back(error + ": tablebases are off");
    return load;
  }
  load.files = vet_tables(path, load);
  if (load.files == 0 || !library.init(vetted_dir.string().c_str())) {
    load.messages.push_back("no usable tablebase files in " + std::string(path) + ": tablebases are off");
    load.files = 0;
    return load;
  }
  load.largest = *library.largest;
  if (load.largest == 0)
    load.messages.push_back("no usable tablebase files in " + std::string(path) + ": tablebases are off");
  loaded_pieces.store(load.largest);
  loaded_path = path;
  last = load;
  return load;
}

unsigned tablebase_pieces() { return loaded_pieces.load(std::memory_order_relaxed); }

void set_probe_limits(std::uint64_t depth, std::uint64_t pieces) {
  probe_depth_option.store(depth, std::memory_order_relaxed);
  probe_limit_option.store(pieces, std::memory_order_relaxed);
}

std::string tablebase_library_problem(std::span<const char* const> names) {
  std::string error;
  if (const std::optional<Library> lib = find_library(names, error))
    close_shared_library(lib->handle);
  return error;
}

void set_fifty_move_rule(bool counted) { fifty_move_rule_option.store(counted, std::memory_order_relaxed); }

bool fifty_move_rule() { return fifty_move_rule_option.load(std::memory_order_relaxed); }

TbResult counted_result(TbResult result, bool fifty_move_rule) {
  if (fifty_move_rule)
    return result;
  return result == TbResult::CursedWin ? TbResult::Win : result == TbResult::BlessedLoss ? TbResult::Loss : result;
}

std::uint64_t probe_depth() { return probe_depth_option.load(std::memory_order_relaxed); }

std::uint64_t probe_limit() { return probe_limit_option.load(std::memory_order_relaxed); }

std::optional<TbResult> probe_wdl(const Board& position) {
  if (!probeable(position) || position.fifty_move != 0)
    return std::nullopt;
  const Probe p = probe_of(position);
  unsigned code;
  {
    const std::lock_guard lock(library_mutex);
    code = library.probe_wdl(p.white, p.black, p.kings, p.queens, p.rooks, p.bishops, p.knights, p.pawns, p.ep,
                             p.white_to_move);
  }
  if (code == RESULT_FAILED || code > 4)
    return std::nullopt;
  return tb_result_of(code);
}

std::optional<std::vector<RootResult>> probe_root(const Board& position) {
  if (!probeable(position))
    return std::nullopt;
  const Probe p = probe_of(position);
  std::array<unsigned, MAX_ROOT_RESULTS> results;
  unsigned code;
  {
    const std::lock_guard lock(library_mutex);
    code = library.probe_root(p.white, p.black, p.kings, p.queens, p.rooks, p.bishops, p.knights, p.pawns,
                              position.fifty_move, p.ep, p.white_to_move, results.data());
  }
  if (code == RESULT_FAILED)
    return std::nullopt;
  Board copy = position;
  const MoveList legal = gen_legal(copy);
  std::vector<RootResult> out;
  for (std::size_t i = 0; i < results.size() && results[i] != RESULT_FAILED; ++i) {
    const unsigned r = results[i];
    const unsigned promotes = result_promotes(r);  // 0 none, 1 queen, 2 rook, 3 bishop, 4 knight
    for (Move m : legal) {
      if (m.square_from() != result_from(r) || m.square_to() != result_to(r) || m.is_castling())
        continue;
      if (m.is_promotion() != (promotes != 0))
        continue;
      if (promotes != 0 && m.promoted_piece() != PieceType(Queen - (promotes - 1)))
        continue;
      out.push_back({m, tb_result_of(result_wdl(r)), result_dtz(r)});
      break;
    }
  }
  // Every legal move must have its answer, or the filter could drop moves
  // the tables said nothing about.
  if (out.empty() || out.size() != legal.size())
    return std::nullopt;
  return out;
}

std::vector<Move> moves_keeping_result(const std::vector<RootResult>& results) {
  TbResult best = TbResult::Loss;
  for (const RootResult& r : results)
    best = std::max(best, r.wdl);
  std::vector<Move> moves;
  for (const RootResult& r : results)
    if (r.wdl == best)
      moves.push_back(r.move);
  return moves;
}

}  // namespace tarvo
