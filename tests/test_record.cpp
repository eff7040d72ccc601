// The training data line: what the generator writes is what the trainer's
// reader takes back, field for field.

#include <gtest/gtest.h>

#include <string>

#include "datagen/record.hpp"

using namespace tarvo;

namespace {

TEST(Record, WhatTheWriterWritesTheReaderReadsBack) {
  const TrainingRecord records[] = {
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", -35, 0.5f},
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 32767, 1.0f},
      {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 b - - 0 1", -32768, 0.0f},
      {"4k3/8/8/8/8/8/8/4K2R b K - 7 40", 0, 1.0f},
  };
  for (const TrainingRecord& r : records) {
    SCOPED_TRACE(r.fen);
    const std::string line = format_record(r);
    ASSERT_EQ(line, record_line(r) + '\n');
    const RecordRead read = read_record(record_line(r));
    ASSERT_TRUE(read.record) << describe(read.error);
    EXPECT_EQ(*read.record, r);
    EXPECT_EQ(read.board.fen(), r.fen);
  }
}

}  // namespace
