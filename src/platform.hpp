#pragma once
// What differs between Windows and POSIX systems, behind plain functions:
// the rest of the program has no system #ifdef. Each function says what it
// does where the system cannot.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

#ifdef _WIN32
inline constexpr bool WINDOWS = true;
#else
inline constexpr bool WINDOWS = false;
#endif

// ---------------------------------------------------------------- memory

// Zeroed, page-aligned memory straight from the system, committed lazily;
// nullptr when it refuses. Released by unmap_pages with the same size.
void* map_pages(std::size_t bytes);
void unmap_pages(void* p, std::size_t bytes);
// Asks the system to back [p, p + bytes) with huge pages; a hint, which a
// system may ignore (Windows grants large pages only to privileged users).
void advise_huge_pages(void* p, std::size_t bytes);
// The machine's physical memory; 0 when the system does not say.
std::uint64_t physical_memory_bytes();

// ---------------------------------------------------------------- processes

// CPU time the process has used, all its threads, in seconds.
double process_cpu_seconds();
bool stderr_is_terminal();
// Writes `text` to standard error unbuffered, for progress lines redrawn
// in place.
void write_stderr_raw(std::string_view text);

// ---------------------------------------------------------------- files

// A data file opened for appending in binary mode (no line-ending
// translation), not inherited by child processes: the descriptor, or -1
// with errno set.
int open_for_appending(const std::string& path);
// Writes part of `data`: the bytes written, or -1 with errno set.
long long write_some(int fd, const void* data, std::size_t bytes);
void close_file(int fd);
// The size of an open file, 64 bits on every system: false with errno set
// when it cannot be had.
bool file_size(int fd, std::int64_t& size);
// Cuts an open file, or the file at `path`, to `size` bytes: false with
// errno set on failure.
bool truncate_file(int fd, std::int64_t size);
bool truncate_path(const std::string& path, std::int64_t size);
// Whether new files can be made in the directory `dir` (which exists):
// false with errno set otherwise.
bool directory_writable(const std::string& dir);
// A new, empty directory of its own under the system's temporary directory,
// its name starting with `prefix`; empty on failure (always, where
// TABLEBASES_SUPPORTED is false: only the tablebases need one).
std::string make_scratch_directory(std::string_view prefix);

// ---------------------------------------------------------------- libraries

// Syzygy tablebases need the probing library loaded at run time and a
// directory of symbolic links to the vetted table files (tablebase.cpp).
// Windows grants symbolic links only to administrators and in developer
// mode, and there is no Windows build of the library to load; a Windows
// build says it has no tablebase support instead.
inline constexpr bool TABLEBASES_SUPPORTED = !WINDOWS;

// A shared library loaded by file name, its symbols looked up by name;
// nullptr when it cannot be loaded (always, where TABLEBASES_SUPPORTED is
// false).
void* open_shared_library(const char* name);
void* shared_library_symbol(void* library, const char* name);
void close_shared_library(void* library);

}  // namespace tarvo
