#include "bench.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "board.hpp"
#include "pool.hpp"
#include "transposition.hpp"
#include "util/output.hpp"

namespace tarvo {

namespace {

// Middlegames of common openings and typical structures, both sides to move.
constexpr const char* BENCH_POSITIONS[] = {
    "r1b2rk1/2q1bppp/p2p1n2/npp1p3/3PP3/2P2N1P/PPB2PP1/RNBQR1K1 w - - 1 12",
    "r2q1rk1/3nbppp/p2pbn2/1p2p3/4P1P1/1NN1BP2/PPPQ3P/2KR1B1R w - b6 0 12",
    "rn1q1rk1/pbp2pp1/1p3b1p/3p4/3P4/2N1PN2/PP2BPPP/R2QK2R w KQ - 0 11",
    "r1bq1rk1/pppnn1bp/3p2p1/3Ppp2/2P1P3/2NN4/PP2BPPP/R1BQ1RK1 w - f6 0 11",
    "r3k1r1/ppqbnp1Q/2n1p3/3pP3/3p1P2/P1P5/2P1N1PP/R1B1KB1R w KQq - 1 12",
    "r2qkb1r/pp1nnppp/4p3/2ppPb2/2PP4/4BN2/PP2BPPP/RN1Q1RK1 b kq c3 0 8",
    "r2q1rk1/1pp2pp1/p1npbn1p/2b1p3/P3P3/1BPP1N2/1P1N1PPP/R1BQR1K1 b - - 3 10",
    "r1bq1rk1/pp1n1ppp/4pn2/2p5/1bBP4/2N1PN2/PP3PPP/R1BQ1RK1 w - - 1 9",
    "r1bq1rk1/pp2ppbp/2n3p1/2p5/2BPP3/2P1B3/P3NPPP/R2Q1RK1 b - - 5 10",
    "r2q1rk1/pp1n1ppp/2p1pn2/5b2/PbBP4/2N1PN2/1P2QPPP/R1B2RK1 w - - 5 10",
    "2rq1rk1/pp1bppbp/3p1np1/4n3/3NP3/1BN1BP2/PPPQ2PP/2KR3R w - - 9 12",
    "r1bq1rk1/pp2ppbp/3p1np1/8/2PQ4/2N3P1/PP2PPBP/R1B2RK1 w - - 0 10",
    "rn1q1rk1/1bp1bppp/p3pn2/1p6/3P4/5NP1/PPQ1PPBP/RNB2RK1 w - - 2 10",
    "rn2k2r/pp3ppp/2p1pn2/q4b2/1bBP4/2N2N2/PPPBQPPP/2KR3R b kq - 3 9",
    "r2q1rk1/pb3ppp/1pnbpn2/2ppN3/3P4/2PBP1B1/PP1N1PPP/R2QK2R w KQ - 2 10",
    "r1bqr1k1/pp3pbp/n2p1np1/2pP4/4P3/2N5/PP1NBPPP/R1BQ1RK1 w - - 8 11",
    "r2q1rk1/ppp1bppp/8/3p1b2/1nPPn3/2N2N2/PP2BPPP/R1BQ1RK1 w - - 5 11",
    "rnb2rk1/pp2q1pp/2pbpn2/3p1p2/2PP4/1P3NP1/PB1NPPBP/R2Q1RK1 b - - 4 9",
    "r1bq1rk1/ppn1ppbp/3p1np1/2pP4/4PP2/2NB1N2/PPP3PP/R1BQ1RK1 w - - 1 9",
    "r1bqkb1r/5p1p/p1np4/1p1Npp2/4P3/N7/PPP2PPP/R2QKB1R w KQkq - 0 11",
    "r2q1rk1/p2nbppp/bpp1p3/3p4/2PP4/1PB3P1/P2NPPBP/R2Q1RK1 b - - 3 12",
    "r1b1kb1r/ppp2pp1/2p4p/4Pn2/8/2N2N1P/PPP2PP1/R1B2RK1 w - - 0 11",
    "r1bqkb1r/pp3pp1/2nppn2/6B1/3NP2P/2N5/PPP2P2/R2QKBR1 w Qkq - 2 11",
    "r1bq1rk1/pp2bppp/2n1p3/3n4/3P4/2NB1N2/PP3PPP/R1BQR1K1 b - - 5 10",
    "rnbqk2r/ppp2p1p/3b4/3PN2n/2BP1ppP/8/PPP3P1/RNBQK2R w KQkq - 1 9",
};

constexpr std::uint64_t BENCH_DEPTH = 15;
constexpr std::uint64_t BENCH_HASH_MB = 16;

}  // namespace

void run_bench() {
  std::uint64_t total_nodes = 0;
  Clock::duration searching{};
  for (const char* fen : BENCH_POSITIONS) {
    Board board = Board::from(fen);
    TranspositionTable table = TranspositionTable::in_megabytes(BENCH_HASH_MB);
    // A fresh thread record per position: each search starts from nothing learnt.
    ThreadPool team;
    team.resize(1, table);
    // The signature must not depend on which tables the user has set up.
    team.threads[0]->use_tablebases = false;
    // No clock or node limit can end a bench search: only the depth does.
    SearchLimits limits;
    limits.depth = BENCH_DEPTH;
    const Instant start = Clock::now();
    const SearchResult result = start_search(table, board, limits, team);
    searching += Clock::now() - start;
    total_nodes += result.nodes;
  }
  // Speed of the searches alone, without setting up tables and positions.
  const double seconds = std::chrono::duration<double>(searching).count();
  const std::uint64_t nps = seconds > 0 ? std::uint64_t(double(total_nodes) / seconds) : 0;
  write_out(std::to_string(total_nodes) + " nodes " + std::to_string(nps) + " nps");
}

}  // namespace tarvo
