#include "input.hpp"

#include <cerrno>
#include <cstring>

#ifdef TARVO_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef TARVO_HAVE_ZLIB
#include <zlib.h>
#endif

namespace tarvo::train {

namespace {

constexpr std::size_t IN_BYTES = 1 << 16;
constexpr std::size_t OUT_BYTES = 1 << 18;
constexpr unsigned char XZ_MAGIC[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr unsigned char GZIP_MAGIC[] = {0x1F, 0x8B};
constexpr unsigned char BZIP2_MAGIC[] = {'B', 'Z', 'h'};
constexpr const char* INSTALL_HINT = "install liblzma-dev and zlib1g-dev (make train-deps) and rebuild";

template <std::size_t N>
bool starts_with(const unsigned char* bytes, std::size_t n, const unsigned char (&magic)[N]) {
  return n >= N && std::memcmp(bytes, magic, N) == 0;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The decoder of `format` could not start, or (with `missing_library`) this
// build has none.
[[maybe_unused]] std::runtime_error no_decoder(const std::string& name, const std::string& path, const char* format,
                                               const char* missing_library) {
  if (!missing_library)
    return std::runtime_error(std::string("cannot start the ") + format + " decoder for " + name);
  return std::runtime_error(name + " is compressed with " + format + " and this tarvo_trainer was built without " +
                            missing_library + ": " + INSTALL_HINT + ", or run '" + format + " -dc " + path +
                            " | tarvo_trainer convert - …'");
}

}  // namespace

std::string shown_name(const std::string& path) { return path == "-" ? "standard input" : path; }

std::runtime_error open_error(const std::string& verb, const std::string& path) {
  return std::runtime_error("cannot " + verb + " " + shown_name(path) + ": " + std::strerror(errno));
}

std::string unpacked_name(const std::string& path) {
  for (const char* tail : {".xz", ".gz"})
    if (ends_with(path, tail))
      return path.substr(0, path.size() - 3);
  return path;
}

#ifdef TARVO_HAVE_LZMA
bool reads_xz() { return true; }
#else
bool reads_xz() { return false; }
#endif
#ifdef TARVO_HAVE_ZLIB
bool reads_gzip() { return true; }
#else
bool reads_gzip() { return false; }
#endif

struct DataInput::Decoder {
#ifdef TARVO_HAVE_LZMA
  lzma_stream xz = LZMA_STREAM_INIT;
  bool xz_open = false;
#endif
#ifdef TARVO_HAVE_ZLIB
  z_stream gz{};
  bool gz_open = false;
#endif
  ~Decoder() {
#ifdef TARVO_HAVE_LZMA
    if (xz_open)
      lzma_end(&xz);
#endif
#ifdef TARVO_HAVE_ZLIB
    if (gz_open)
      inflateEnd(&gz);
#endif
  }
};

DataInput::DataInput(const std::string& path)
    : name(shown_name(path)), in(IN_BYTES), out(OUT_BYTES), decoder(std::make_unique<Decoder>()) {
  if (path == "-") {
    file = stdin;
  } else {
    file = std::fopen(path.c_str(), "rb");
    if (!file)
      throw open_error("open", path);
    owns_file = true;
  }
  fill();
  if (!fault_text.empty())
    throw std::runtime_error("cannot read " + name + ": " + fault_text);
  const unsigned char* head = in.data() + in_begin;
  const std::size_t n = in_end - in_begin;
  if (starts_with(head, n, BZIP2_MAGIC)) {
    // OpenBench uploads its games compressed with bzip2.
    std::string plain = ends_with(path, ".bz2") ? path.substr(0, path.size() - 4) : path + ".txt";
    throw std::runtime_error(name + " is compressed with bzip2: run 'bzip2 -dc " + path + " > " + plain +
                             "' and convert " + plain);
  }
  if (starts_with(head, n, XZ_MAGIC)) {
    kind = Packing::Xz;
#ifdef TARVO_HAVE_LZMA
    if (lzma_stream_decoder(&decoder->xz, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
      throw no_decoder(name, path, "xz", nullptr);
    decoder->xz_open = true;
#else
    throw no_decoder(name, path, "xz", "liblzma");
#endif
  } else if (starts_with(head, n, GZIP_MAGIC)) {
    kind = Packing::Gzip;
#ifdef TARVO_HAVE_ZLIB
    // 16 + the largest window: gzip framing only.
    if (inflateInit2(&decoder->gz, 16 + MAX_WBITS) != Z_OK)
      throw no_decoder(name, path, "gzip", nullptr);
    decoder->gz_open = true;
#else
    throw no_decoder(name, path, "gzip", "zlib");
#endif
  }
  setg(out.data(), out.data(), out.data());
}

std::string_view DataInput::peek() {
  if (gptr() == egptr())
    underflow();
  return {gptr(), std::size_t(egptr() - gptr())};
}

DataInput::~DataInput() {
  if (owns_file)
    std::fclose(file);
}

bool DataInput::fill() {
  if (in_begin < in_end)
    return true;
  if (in_eof)
    return false;
  in_begin = 0;
  in_end = std::fread(in.data(), 1, in.size(), file);
  if (in_end == 0) {
    in_eof = true;
    if (std::ferror(file))
      fault_text = std::string("read error: ") + std::strerror(errno);
    return false;
  }
  return true;
}

DataInput::int_type DataInput::underflow() {
  if (gptr() < egptr())
    return traits_type::to_int_type(*gptr());
  std::size_t produced = 0;
  while (produced == 0 && !done && fault_text.empty()) {
    const bool more = fill();
    if (!fault_text.empty())
      break;
    switch (kind) {
      case Packing::Plain: {
        if (!more) {
          done = true;
          break;
        }
        produced = std::min(in_end - in_begin, out.size());
        std::memcpy(out.data(), in.data() + in_begin, produced);
        in_begin += produced;
        break;
      }
      case Packing::Xz: {
#ifdef TARVO_HAVE_LZMA
        lzma_stream& s = decoder->xz;
        s.next_in = in.data() + in_begin;
        s.avail_in = in_end - in_begin;
        s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
        s.avail_out = out.size();
        const lzma_ret r = lzma_code(&s, more ? LZMA_RUN : LZMA_FINISH);
        in_begin = in_end - s.avail_in;
        produced = out.size() - s.avail_out;
        if (r == LZMA_STREAM_END)
          done = true;
        else if (r == LZMA_BUF_ERROR && !more)
          fault_text = "the xz data ends early (the file is cut short)";
        else if (r == LZMA_DATA_ERROR || r == LZMA_FORMAT_ERROR || r == LZMA_OPTIONS_ERROR)
          fault_text = "the xz data is corrupt";
        else if (r != LZMA_OK)
          fault_text = "the xz decoder failed (liblzma error " + std::to_string(int(r)) + ")";
#endif
        break;
      }
      case Packing::Gzip: {
#ifdef TARVO_HAVE_ZLIB
        z_stream& s = decoder->gz;
        if (!more) {
          // Input over in the middle of a member.
          fault_text = "the gzip data ends early (the file is cut short)";
          break;
        }
        s.next_in = in.data() + in_begin;
        s.avail_in = unsigned(in_end - in_begin);
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = unsigned(out.size());
        const int r = inflate(&s, Z_NO_FLUSH);
        in_begin = in_end - s.avail_in;
        produced = out.size() - s.avail_out;
        if (r == Z_STREAM_END) {
          // gzip allows members back to back (cat a.gz b.gz); a new one
          // starts only if bytes follow.
          if (fill())
            inflateReset(&s);
          else
            done = fault_text.empty();
        } else if (r == Z_DATA_ERROR || r == Z_NEED_DICT) {
          fault_text = std::string("the gzip data is corrupt (") + (s.msg ? s.msg : "bad data") + ")";
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
          fault_text = "the gzip decoder failed (zlib error " + std::to_string(r) + ")";
        }
#endif
        break;
      }
    }
  }
  setg(out.data(), out.data(), out.data() + produced);
  return produced ? traits_type::to_int_type(out[0]) : traits_type::eof();
}

}  // namespace tarvo::train
