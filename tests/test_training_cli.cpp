// The trainer as a user meets it: data files as they come (xz, gzip,
// standard input), files cut short or corrupt, option values out of range,
// and the messages and exit statuses of each failure.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data.hpp"
#include "input.hpp"
#include "magic.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::train;

const fs::path DATA = TARVO_TEST_DATA;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A directory of its own per test, removed at the end.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tarvo_cli_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// `words` after the trainer's path, run by sh in `dir` (so they may hold
// redirections).
Outcome trainer(const fs::path& dir, const std::string& words) {
  const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
  const std::string command =
      "cd '" + dir.string() + "' && '" TARVO_TRAINER "' " + words + " > '" + out + "' 2> '" + err + "'";
  Outcome r;
  const int status = std::system(command.c_str());
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

// The records of the last `n` data lines, as convert packs them.
std::vector<PackedRecord> packed_last(const std::vector<std::string>& lines, std::size_t n) {
  std::vector<PackedRecord> packed;
  for (std::size_t i = lines.size() - n; i < lines.size(); ++i)
    packed.push_back(pack(*parse_line(lines[i]).position));
  return packed;
}

// A refused conversion: status 1, the message's parts in order on stderr,
// and neither the output nor its half-written `.part` left in `dir`.
void expect_refused_whole(const Outcome& r, const std::vector<std::string>& message, const fs::path& dir) {
  EXPECT_EQ(r.status, 1);
  std::size_t at = 0;
  for (const std::string& part : message) {
    at = r.err.find(part, at);
    EXPECT_NE(at, std::string::npos) << "'" << part << "' not in: " << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
  EXPECT_FALSE(fs::exists(dir / "out.bin.part"));
}


bool compressed_input_built() { return reads_xz() && reads_gzip(); }

std::vector<PackedRecord> records_of(const fs::path& bin) {
  RecordFile f = RecordFile::open(bin.string());
  std::vector<PackedRecord> recs;
  f.read(0, std::size_t(f.records), recs);
  return recs;
}

// ---- Compressed input ------------------------------------------------------------

TEST(TrainingInput, CompressedAndPipedDataGiveTheRecordsOfThePlainFile) {
  TempDir dir;
  if (!compressed_input_built()) {
    // A build without the libraries says what to install.
    const Outcome r = trainer(
        dir.path, "convert '" TARVO_TEST_DATA "/records.txt.xz' '" TARVO_TEST_DATA "/records.txt.gz' --out got.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("and this tarvo_trainer was built without "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("install liblzma-dev and zlib1g-dev"), std::string::npos) << r.err;
    GTEST_SKIP() << "built without liblzma or zlib";
  }
  const std::string plain = (DATA / "records.txt").string();
  const Outcome reference = trainer(dir.path, "convert '" + plain + "' --out plain.bin");
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::vector<PackedRecord> expected = records_of(dir.path / "plain.bin");
  ASSERT_EQ(expected.size(), 120u);
  // gzip allows members back to back; so does xz.
  write_file(dir.path / "twice.gz", read_file(DATA / "records.txt.gz") + read_file(DATA / "records.txt.gz"));
  struct Case {
    const char* input;
    std::size_t copies;
  };
  const Case cases[] = {
      {"'" TARVO_TEST_DATA "/records.txt.xz'", 1},
      {"'" TARVO_TEST_DATA "/records.txt.gz'", 1},
      {"- < '" TARVO_TEST_DATA "/records.txt'", 1},
      {"- < '" TARVO_TEST_DATA "/records.txt.xz'", 1},
      {"twice.gz", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Outcome r = trainer(dir.path, std::string("convert ") + c.input + " --out got.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<PackedRecord> want;
    for (std::size_t i = 0; i < c.copies; ++i)
      want.insert(want.end(), expected.begin(), expected.end());
    EXPECT_EQ(records_of(dir.path / "got.bin"), want);
  }
}

// A file cut short or damaged, or one that gives no record, is an error that
// names the file and what was read of it, and no output appears.
TEST(TrainingInput, CutShortCorruptOrEmptyDataIsAnErrorAndWritesNothing) {
  TempDir dir;
  const std::string xz = read_file(DATA / "records.txt.xz"), gz = read_file(DATA / "records.txt.gz");
  auto flipped = [](std::string bytes) {
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool compressed;
    std::vector<std::string> message;  // parts of the message, in order
  };
  const std::vector<Case> cases = {
      {"cut.txt.xz",
       xz.substr(0, xz.size() - 40),
       true,
       {"cut.txt.xz: the xz data ends early (the file is cut short), after ", " records) read; nothing written"}},
      {"bad.txt.xz", flipped(xz), true, {"bad.txt.xz: the xz data is corrupt, after "}},
      {"cut.txt.gz",
       gz.substr(0, gz.size() / 2),
       true,
       {"cut.txt.gz: the gzip data ends early (the file is cut short), after "}},
      {"bad.txt.gz", flipped(gz), true, {"bad.txt.gz: the gzip data is corrupt ("}},
      {"junk.txt",
       "not a record\nnor this\n",
       false,
       {"junk.txt gave no record: all 2 lines are malformed (not 'FEN | score | result'); nothing written"}},
      {"empty.txt", "\n\n", false, {"empty.txt gave no record: it holds no data line; nothing written"}},
      {"games.txt.bz2",
       "BZh91AY&SY",
       false,
       {"games.txt.bz2 is compressed with bzip2: run 'bzip2 -dc games.txt.bz2 > games.txt' and convert games.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.compressed && !compressed_input_built())
      continue;
    write_file(dir.path / c.name, c.bytes);
    // A good file first: its records must not reach the output either.
    const Outcome r =
        trainer(dir.path, "convert '" TARVO_TEST_DATA "/records.txt' " + std::string(c.name) + " --out out.bin");
    expect_refused_whole(r, c.message, dir.path);
  }
}

// The same cut as tools/hold_out_games.py: whole games from the end of each
// file, at least N records; the training part deduplicated and shuffled.
TEST(TrainingInput, HoldOutTakesTheLastWholeGamesOfEachFile) {
  TempDir dir;
  init_slider_attacks();
  const std::string text = read_file(DATA / "records.txt");
  const std::vector<std::string> lines = lines_of(text);
  // The fixture's games start at lines 0, 24, 47 and 111 (the game ply falls).
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (i == 0 || parse_line(lines[i]).game_ply <= parse_line(lines[i - 1]).game_ply)
      starts.push_back(i);
  ASSERT_EQ(starts, (std::vector<std::size_t>{0, 24, 47, 111}));
  write_file(dir.path / "b.txt", text);
  struct Case {
    std::uint64_t hold;
    std::size_t held_per_file;  // 0: refused
  };
  const Case cases[] = {{1, 9}, {9, 9}, {10, 73}, {73, 73}, {74, 96}, {96, 96}, {97, 0}, {120, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hold);
    const Outcome r = trainer(dir.path, "convert '" TARVO_TEST_DATA
                                        "/records.txt' b.txt --out t.bin --dedup --shuffle"
                                        " --hold-out " +
                                            std::to_string(c.hold) + " --val-out v.bin");
    if (!c.held_per_file) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.hold == 120 ? "gave 120 records: holding out 120 leaves none to train on"
                                         : "reach back into its first game"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(fs::exists(dir.path / "t.bin"));
      EXPECT_FALSE(fs::exists(dir.path / "v.bin"));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    // Held out: the tails of both files, in file order.
    std::vector<PackedRecord> want;
    for (int copy = 0; copy < 2; ++copy)
      for (std::size_t i = lines.size() - c.held_per_file; i < lines.size(); ++i)
        want.push_back(pack(*parse_line(lines[i]).position));
    EXPECT_EQ(records_of(dir.path / "v.bin"), want);
    // Trained on: the rest of one copy (the second is all duplicates).
    EXPECT_EQ(records_of(dir.path / "t.bin").size(), lines.size() - c.held_per_file);
    fs::remove(dir.path / "t.bin");
    fs::remove(dir.path / "v.bin");
  }
}

// --hold-out-from last: only the last file gives held-out games; every
// earlier one is trained on whole (here it holds the same positions, so the
// training part is the first copy entire).
TEST(TrainingInput, HoldOutFromTheLastFileAlone) {
  TempDir dir;
  init_slider_attacks();
  const std::string text = read_file(DATA / "records.txt");
  write_file(dir.path / "b.txt", text);
  const Outcome r = trainer(dir.path, "convert '" TARVO_TEST_DATA
                                      "/records.txt' b.txt --out t.bin --dedup --hold-out 10 --hold-out-from last"
                                      " --val-out v.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(text);
  EXPECT_EQ(records_of(dir.path / "v.bin"), packed_last(lines, 73));
  EXPECT_EQ(records_of(dir.path / "t.bin").size(), lines.size());
}

// --hold-out-from a.txt,c.txt: the named files alone give held-out games, in
// input order, so a fixed validation set survives a change of training files.
TEST(TrainingInput, HoldOutFromNamedFiles) {
  TempDir dir;
  init_slider_attacks();
  const std::string text = read_file(DATA / "records.txt");
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    write_file(dir.path / name, text);
  const Outcome r =
      trainer(dir.path, "convert a.txt b.txt c.txt --out t.bin --hold-out 10 --hold-out-from c.txt,a.txt --val-out v.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(text);
  const std::vector<PackedRecord> tail = packed_last(lines, 73);
  std::vector<PackedRecord> want = tail;
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(records_of(dir.path / "v.bin"), want);
  EXPECT_EQ(records_of(dir.path / "t.bin").size(), 3 * lines.size() - 2 * 73);
}

// ---- Viri games -------------------------------------------------------------------

// The same seeded run in both formats, made once for the tests below: a few
// short games, two workers, batches of two.
struct SeededRuns {
  fs::path dir;
  fs::path text, viri;
};
const SeededRuns& seeded_runs() {
  static const SeededRuns runs = [] {
    SeededRuns r;
    const mode_t saved = ::umask(022);
    r.dir = fs::temp_directory_path() / ("tarvo_cli_runs_" + std::to_string(::getpid()));
    for (const char* format : {"text", "viri"}) {
      fs::create_directories(r.dir / format);
      const std::string command = "TARVO_DATAGEN_BATCH_GAMES=2 '" TARVO_BINARY "' datagen games 5 threads 2 seed 31337"
                                  " nodes 300 hard-nodes 3000 format " +
                                  std::string(format) + " dir '" + (r.dir / format).string() + "' > /dev/null 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    ::umask(saved);
    r.text = r.dir / "text" / "set-backtracking-001.txt";
    r.viri = r.dir / "viri" / "set-backtracking-001.vf";
    return r;
  }();
  return runs;
}
struct SeededRunsCleanup : testing::Environment {
  void TearDown() override { fs::remove_all(fs::temp_directory_path() / ("tarvo_cli_runs_" + std::to_string(::getpid()))); }
};
const auto* const seeded_runs_cleanup = testing::AddGlobalTestEnvironment(new SeededRunsCleanup);

// A text run and a viri run with one seed play the same games: the viri
// file, filtered as it is read, converts to the very bytes of the text file's
// records, dumps to its very lines, and its PGN converts back to them too.
TEST(TrainingViri, SeededRunsInBothFormatsGiveTheSameRecords) {
  const SeededRuns& runs = seeded_runs();
  TempDir dir;
  ASSERT_TRUE(fs::exists(runs.viri));
  EXPECT_EQ(fs::status(runs.viri).permissions(), fs::perms(0644));
  const Outcome text = trainer(dir.path, "convert '" + runs.text.string() + "' --out text.bin");
  const Outcome viri = trainer(dir.path, "convert '" + runs.viri.string() + "' --out viri.bin");
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(viri.status, 0) << viri.err;
  EXPECT_NE(viri.out.find("viri games read:   5 ("), std::string::npos) << viri.out;
  const std::string bin = read_file(dir.path / "text.bin");
  EXPECT_GT(bin.size(), 100 * RECORD_BYTES);
  EXPECT_EQ(read_file(dir.path / "viri.bin"), bin);

  const Outcome dump = trainer(dir.path, "dump '" + runs.viri.string() + "'");
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, read_file(runs.text));

  const Outcome pgn = trainer(dir.path, "dump '" + runs.viri.string() + "' --pgn");
  ASSERT_EQ(pgn.status, 0) << pgn.err;
  EXPECT_NE(pgn.out.find("[SetUp \"1\"]\n"), std::string::npos) << "the games start after random plies";
  write_file(dir.path / "games.pgn", pgn.out);
  const Outcome back = trainer(dir.path, "convert games.pgn --skip-plies 0 --out pgn.bin");
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_NE(back.out.find("PGN games read:    5 "), std::string::npos) << back.out;
  EXPECT_EQ(read_file(dir.path / "pgn.bin"), bin);
}

// A viri file is told by its name (.vf before .xz or .gz) or, where the name
// does not say, by its first bytes; compressed and piped it reads the same.
TEST(TrainingViri, CompressedPipedAndUnnamedViriGiveTheSameRecords) {
  const SeededRuns& runs = seeded_runs();
  TempDir dir;
  const Outcome reference = trainer(dir.path, "convert '" + runs.viri.string() + "' --out ref.bin");
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string vf = runs.viri.string();
  ASSERT_EQ(std::system(("cd '" + dir.path.string() + "' && cp '" + vf + "' games && xz -c '" + vf +
                         "' > games.vf.xz && gzip -c '" + vf + "' > games.vf.gz && gzip -c '" + vf + "' > games.gz")
                            .c_str()),
            0);
  for (const char* input : {"games", "- < games", "games.vf.xz", "games.vf.gz", "games.gz", "- < games.vf.xz"}) {
    SCOPED_TRACE(input);
    if (!compressed_input_built() && std::string_view(input).find('z') != std::string_view::npos)
      continue;
    const Outcome r = trainer(dir.path, std::string("convert ") + input + " --out got.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.path / "got.bin"), read_file(dir.path / "ref.bin"));
  }
  // Text named as viri is refused by its name, not read as text.
  write_file(dir.path / "lines.vf", read_file(runs.text));
  const Outcome named = trainer(dir.path, "convert lines.vf --out got2.bin");
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("lines.vf: "), std::string::npos) << named.err;
  EXPECT_FALSE(fs::exists(dir.path / "got2.bin"));
}

// A viri file cut short or corrupt stops convert (exit 1) with the file, the
// byte offset and the games read, and nothing is written, not even a .part.
TEST(TrainingViri, CutShortOrCorruptViriIsAnErrorAndWritesNothing) {
  const SeededRuns& runs = seeded_runs();
  TempDir dir;
  const std::string bytes = read_file(runs.viri);
  std::string corrupt = bytes;
  corrupt[8] = char((corrupt[8] & 0xF0) | 7);  // the first piece's code: 7 is never a piece
  write_file(dir.path / "short.vf", bytes.substr(0, bytes.size() - 3));
  write_file(dir.path / "corrupt.vf", corrupt);
  ASSERT_EQ(std::system(("cd '" + dir.path.string() + "' && xz -c short.vf > full.xz && head -c $(($(wc -c < full.xz) - 20)) full.xz > short.vf.xz").c_str()), 0);
  struct Case {
    const char* input;
    std::vector<std::string> message;
  };
  const Case cases[] = {
      {"short.vf", {"short.vf: ", "the data ends inside a game", "at byte " + std::to_string(bytes.size() - 3),
                    "(after 4 whole games)", "nothing written"}},
      {"corrupt.vf", {"corrupt.vf: ", "piece code 7", "at byte 8 (after 0 whole games)", "nothing written"}},
      {"short.vf.xz", {"short.vf.xz: ", "the xz data ends early", "whole games)", "nothing written"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    if (!compressed_input_built() && std::string_view(c.input).ends_with(".xz"))
      continue;
    const Outcome r = trainer(dir.path, std::string("convert ") + c.input + " --out out.bin");
    expect_refused_whole(r, c.message, dir.path);
  }
}

// --hold-out N counts kept positions and takes whole games from the end, so
// both forms of one run hold out the same games; verify reads viri as text.
TEST(TrainingViri, HoldOutAndVerifyTreatViriAsItsText) {
  const SeededRuns& runs = seeded_runs();
  TempDir dir;
  for (const char* n : {"1", "100"}) {
    SCOPED_TRACE(n);
    const std::string hold = std::string(" --hold-out ") + n + " --out ";
    const Outcome text = trainer(dir.path, "convert '" + runs.text.string() + "'" + hold + "t.bin --val-out tv.bin");
    const Outcome viri = trainer(dir.path, "convert '" + runs.viri.string() + "'" + hold + "v.bin --val-out vv.bin");
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(viri.status, 0) << viri.err;
    EXPECT_GE(read_file(dir.path / "vv.bin").size(), std::stoul(n) * RECORD_BYTES);
    EXPECT_EQ(read_file(dir.path / "vv.bin"), read_file(dir.path / "tv.bin"));
    EXPECT_EQ(read_file(dir.path / "v.bin"), read_file(dir.path / "t.bin"));
    const auto held = [](const std::string& out) {
      const std::size_t at = out.find("held out:");
      return out.substr(at, out.find(" to ", at) - at);
    };
    EXPECT_EQ(held(viri.out), held(text.out));
  }
  const std::string net = TARVO_NETS_DIR "/tarvo.nnue";
  const Outcome text = trainer(dir.path, "verify --image '" + net + "' --limit 40 --data '" + runs.text.string() + "'");
  const Outcome viri = trainer(dir.path, "verify --image '" + net + "' --limit 40 --data '" + runs.viri.string() + "'");
  EXPECT_EQ(viri.status, text.status) << viri.err;
  EXPECT_NE(viri.out.find("positions compared:        40"), std::string::npos) << viri.out;
  EXPECT_EQ(viri.out, text.out);
}

// ---- The command line ------------------------------------------------------------

// Every wrong value names its option, the value and what it must be, and
// exits with status 2, before any file is read.
TEST(TrainingCli, OptionValuesAreCheckedOneByOne) {
  TempDir dir;
  struct Case {
    const char* words;
    const char* message;
  };
  const Case cases[] = {
      {"train --data x.bin --lr -1", "--lr must be a number above 0 and at most 1, not '-1'"},
      {"train --data x.bin --lr 0", "--lr must be a number above 0 and at most 1, not '0'"},
      {"train --data x.bin --lr fast", "--lr must be a number above 0 and at most 1, not 'fast'"},
      {"train --data x.bin --weight-decay -5", "--weight-decay must be a number from 0 to 1, not '-5'"},
      {"train --data x.bin --threads 1000", "--threads must be a whole number from 1 to 256, not '1000'"},
      {"train --data x.bin --threads 0", "--threads must be a whole number from 1 to 256, not '0'"},
      {"train --data x.bin --chunk 0", "--chunk must be a whole number from 1 to 16777216, not '0'"},
      {"train --data x.bin --epochs 0", "--epochs must be a whole number from 1 to 100000, not '0'"},
      {"train --data x.bin --batch 0", "--batch must be a whole number from 1 to 1048576, not '0'"},
      {"train --data x.bin --val-fraction 1", "--val-fraction must be a number at least 0 and below 1, not '1'"},
      {"train --data x.bin --output-lr -1", "--output-lr must be a number from 0 to 100, not '-1'"},
      {"train --data x.bin --lambda 2", "--lambda must be a number from 0 to 1, not '2'"},
      {"train --data x.bin --scale 0", "--scale must be a number above 0, not '0'"},
      {"train --data x.bin --step-gamma 0", "--step-gamma must be a number above 0 and at most 1, not '0'"},
      {"train --data x.bin --schedule linear", "--schedule must be cosine or step, not 'linear'"},
      {"train --data x.bin --lr 1 --weight-decay 1", "--lr x --weight-decay (x --output-lr for the output weights)"},
      {"train --data x.bin --val-data v.bin --val-fraction 0.1", "--val-data and --val-fraction exclude each other"},
      {"train --data x.bin --seed -3", "--seed must be a whole number, not '-3'"},
      {"train --data x.bin --hidden 384", "--hidden must be 256 or 512, not '384'"},
      {"export --checkpoint c.ckpt --out n.nnue --hidden wide", "--hidden must be 256 or 512, not 'wide'"},
      {"bounds n.nnue --hidden 0", "--hidden must be 256 or 512, not '0'"},
      {"train --data x.bin --bogus 1", "unknown option --bogus"},
      {"train --epochs 3", "--data is required"},
      {"train --data x.bin --lr", "--lr needs a value"},
      {"convert a.txt", "--out is required"},
      {"convert a.txt --out o.bin --hold-out 5", "--hold-out N and --val-out FILE go together"},
      {"convert a.txt --out o.bin --hold-out 5 --val-out v.bin --hold-out-from first",
       "--hold-out-from must be 'each', 'last' or input files separated by commas; 'first' is not one of the inputs"},
      {"convert a.txt b.txt --out o.bin --hold-out 5 --val-out v.bin --hold-out-from a.txt,",
       "--hold-out-from must be 'each', 'last' or input files separated by commas; '' is not one of the inputs"},
      {"convert a.txt --out o.bin --hold-out-from last", "--hold-out-from goes with --hold-out N and --val-out FILE"},
      {"convert a.txt --out o.bin --hold-out 0 --val-out v.bin", "--hold-out must be a whole number of at least 1"},
      {"convert a.txt - --out o.bin", "standard input (-) is read only as the one input"},
      {"synth --out s.txt --positions 0", "--positions must be a whole number of at least 1, not '0'"},
      {"verify --image n.nnue --data d.txt --limit 0", "--limit must be a whole number of at least 1, not '0'"},
      {"frobnicate", "unknown command frobnicate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const Outcome r = trainer(dir.path, c.words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(std::string("tarvo_trainer: ") + c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("usage: tarvo_trainer"), std::string::npos);
  }
}

// Failures of the work itself exit with status 1 and name the file and why.
TEST(TrainingCli, FailuresNameTheFileAndTheReason) {
  TempDir dir;
  const std::string good = (DATA / "records.txt").string();
  ASSERT_EQ(trainer(dir.path, "convert '" + good + "' --out good.bin").status, 0);
  write_file(dir.path / "bad.bin", std::string(32, '\xff'));
  write_file(dir.path / "odd.bin", std::string(33, '\0'));
  struct Case {
    std::string words, message;
  };
  const Case cases[] = {
      {"convert missing.txt --out o.bin", "tarvo_trainer convert: cannot open missing.txt: No such file or directory"},
      {"train --data missing.bin --quiet", "tarvo_trainer train: cannot open missing.bin: No such file or directory"},
      {"train --data good.bin --val-data missing.bin --quiet",
       "tarvo_trainer train: cannot open missing.bin: No such file or directory"},
      {"train --data good.bin --val-data bad.bin --quiet --out-dir r1",
       "tarvo_trainer train: record 0 of bad.bin is not a packed position (was it made by convert?)"},
      {"train --data bad.bin --val-data good.bin --quiet --out-dir r2",
       "tarvo_trainer train: record 0 of bad.bin is not a packed position"},
      {"train --data odd.bin --quiet", "tarvo_trainer train: odd.bin is not a file of 32-byte records (size 33)"},
      {"export --checkpoint missing.ckpt --out n.nnue",
       "tarvo_trainer export: cannot open missing.ckpt: No such file or directory"},
      {"bounds missing.nnue", "tarvo_trainer bounds: cannot open missing.nnue: No such file or directory"},
      {"verify --image missing.nnue --data d.txt", "tarvo_trainer verify: cannot open missing.nnue: No such file"},
      {"verify --image '" TARVO_NETS_DIR "/tarvo.nnue' --data missing.txt",
       "tarvo_trainer verify: cannot open missing.txt: No such file or directory"},
      {"verify --image '" TARVO_NETS_DIR "/tarvo.nnue' --data bad.bin",
       "tarvo_trainer verify: record 0 of bad.bin is not a packed position"},
      // --hidden checks the width a file has; the message names the file.
      {"bounds '" TARVO_NETS_DIR "/tarvo.nnue' --hidden 512",
       "tarvo_trainer bounds: " TARVO_NETS_DIR "/tarvo.nnue has 256 hidden units, not the 512 of --hidden"},
      {"verify --image '" TARVO_NETS_DIR "/tarvo.nnue' --data good.bin --hidden 512",
       "tarvo_trainer verify: " TARVO_NETS_DIR "/tarvo.nnue has 256 hidden units, not the 512 of --hidden"},
      {"train --data good.bin --init '" TARVO_NETS_DIR "/gen2.nnue' --hidden 512 --quiet --out-dir r3",
       "tarvo_trainer train: " TARVO_NETS_DIR "/gen2.nnue has 256 hidden units, not the 512 of --hidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const Outcome r = trainer(dir.path, c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
  }
}

// A 512-unit net from the command line: trained, exported at the
// checkpoint's width, checked, and verified against the engine; a 256-unit
// image widened to one.
TEST(TrainingCli, AWideNetGoesFromTrainingToAnImageTheEngineAgreesWith) {
  TempDir dir;
  const std::string good = (DATA / "records.txt").string();
  ASSERT_EQ(trainer(dir.path, "convert '" + good + "' --out good.bin").status, 0);
  Outcome r = trainer(dir.path, "train --data good.bin --hidden 512 --epochs 1 --batch 64 --quiet --out-dir run");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("512 hidden units"), std::string::npos) << r.out;
  r = trainer(dir.path, "export --checkpoint run/epoch-1.ckpt --out wide.nnue");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote wide.nnue (789506 bytes, 512 hidden units) from epoch 1"), std::string::npos) << r.out;
  EXPECT_EQ(fs::file_size(dir.path / "wide.nnue"), 789506u);
  r = trainer(dir.path, "export --checkpoint run/epoch-1.ckpt --out narrow.nnue --hidden 256");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvo_trainer export: run/epoch-1.ckpt has 512 hidden units, not the 256 of --hidden\n");
  EXPECT_FALSE(fs::exists(dir.path / "narrow.nnue"));
  r = trainer(dir.path, "bounds wide.nnue --hidden 512");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("wide.nnue is within every bound"), std::string::npos) << r.out;
  r = trainer(dir.path, "verify --image wide.nnue --data '" + good + "' --checkpoint run/epoch-1.ckpt --hidden 512");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("hidden units:              512 per perspective"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nmismatches: 0\n"), std::string::npos) << r.out;

  r = trainer(dir.path, "widen '" TARVO_NETS_DIR "/gen2.nnue' --out gen2-wide.nnue");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(dir.path / "gen2-wide.nnue"), 789506u);
  r = trainer(dir.path, "widen wide.nnue --out twice.nnue");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvo_trainer widen: wide.nnue has 512 hidden units; only a 256-unit image can be widened\n");
}

// With standard error in a file the progress leaves no carriage returns or
// escape codes behind.
TEST(TrainingCli, ProgressInALogFileIsPlainText) {
  TempDir dir;
  ASSERT_EQ(trainer(dir.path, "convert '" TARVO_TEST_DATA "/records.txt' --out d.bin").status, 0);
  const Outcome r = trainer(dir.path, "train --data d.bin --epochs 2 --batch 16 --val-fraction 0.2 --threads 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find("epoch   2  train"), std::string::npos) << r.out;
}

}  // namespace
