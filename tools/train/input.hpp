#pragma once
// Data files as they come: plain text, xz or gzip (told by their first bytes,
// not by their name), or standard input given as "-". The data we ship is xz,
// and 20-100 M records of text would take gigabytes of temporary disk, so the
// trainer decompresses as it reads.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::train {

// The file name as messages show it ("standard input" for "-").
std::string shown_name(const std::string& path);
// "cannot open PATH: <the OS reason>", from errno as the failed call left it.
std::runtime_error open_error(const std::string& verb, const std::string& path);
// The name without a trailing ".xz" or ".gz", so "games.pgn.xz" reads as PGN.
std::string unpacked_name(const std::string& path);

// Whether this build links the decompressors (tools/train/CMakeLists.txt).
bool reads_xz();
bool reads_gzip();

// The bytes of one data file, decompressed. Reading stops at the end of the
// data or at the first fault; `fault()` then tells which, so a file cut short
// or corrupt is never taken for a complete one.
struct DataInput : std::streambuf {
  enum class Packing { Plain, Xz, Gzip };

  // Throws std::runtime_error naming the file: it cannot be opened (with the
  // OS reason), it is bzip2, or this build cannot decompress it.
  explicit DataInput(const std::string& path);
  ~DataInput() override;
  DataInput(const DataInput&) = delete;
  DataInput& operator=(const DataInput&) = delete;

  // Empty while the data is whole so far; else what went wrong, e.g. "the xz
  // data ends early (the file is cut short)".
  const std::string& fault() const { return fault_text; }
  Packing packing() const { return kind; }
  // The first bytes of the (decompressed) data, consumed by nothing: what a
  // reader looks at to tell a viri file from text.
  std::string_view peek();

 protected:
  int_type underflow() override;

 private:
  struct Decoder;
  std::string name;
  std::FILE* file = nullptr;
  bool owns_file = false;
  Packing kind = Packing::Plain;
  std::vector<unsigned char> in;  // compressed bytes not yet decoded
  std::size_t in_begin = 0, in_end = 0;
  bool in_eof = false;
  std::vector<char> out;
  std::string fault_text;
  bool done = false;
  std::unique_ptr<Decoder> decoder;

  // Tops up `in` when it is empty; false at the end of the file or on a
  // read error (then fault_text says so).
  bool fill();
};

}  // namespace tarvo::train
