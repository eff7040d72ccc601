/*
 * Implements one set of functions twice, on the Win32 API and C runtime or on POSIX, with `_WIN32`
 * choosing at compile time which half is built. Nothing is remembered between calls: the caller
 * carries the pointer, descriptor or library handle from the opening call to its closing one.
 * Failures come back as values (null, 0, false, -1 or an empty string) for the caller to check. A
 * signature changed in one half has to change in the other too.
 */
#include "platform.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarvo {

#ifdef _WIN32

void* map_pages(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

// MEM_RELEASE demands a size of 0 and the exact address VirtualAlloc returned, so the byte count
// goes unused and part of a mapping cannot be freed.
void unmap_pages(void* p, std::size_t) { VirtualFree(p, 0, MEM_RELEASE); }

void advise_huge_pages(void*, std::size_t) {}

std::uint64_t physical_memory_bytes() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is filled in first.
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

double process_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
    return 0;
  // FILETIME counts 100-nanosecond intervals.
  const auto seconds = [](const FILETIME& t) {
    // Widening comes before the shift, since shifting a 32-bit value by 32 is undefined. High 1
    // and low 0 give 4294967296 / 1e7, about 429.5 seconds.
    return double(std::uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

void write_stderr_raw(std::string_view text) {
  [[maybe_unused]] auto n = _write(_fileno(stderr), text.data(), unsigned(text.size()));
}

int open_for_appending(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

long long write_some(int fd, const void* data, std::size_t bytes) {
  // _write takes an unsigned count; the caller loops over what is left.
  constexpr std::size_t MOST = std::size_t(1) << 30;
  // The cap keeps the count within both the unsigned parameter and the int result: of 3 GiB, at
  // most the first 1 GiB goes out in this call.
  return _write(fd, data, unsigned(bytes < MOST ? bytes : MOST));
}

void close_file(int fd) { _close(fd); }

bool file_size(int fd, std::int64_t& size) {
  const __int64 n = _filelengthi64(fd);
  if (n < 0)
    return false;
  size = n;
  return true;
}

bool truncate_file(int fd, std::int64_t size) {
  // _chsize_s returns its error code, which is copied to errno so that callers find it where
  // ftruncate leaves it.
  const errno_t e = _chsize_s(fd, size);
  errno = e;
  return e == 0;
}

bool truncate_path(const std::string& path, std::int64_t size) {
  // Without _O_CREAT a missing file is a failure, not a new empty file.
  const int fd = _open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0)
    return false;
  const bool ok = truncate_file(fd, size);
  _close(fd);
  return ok;
}

bool directory_writable(const std::string& dir) { return _access(dir.c_str(), 2) == 0; }

std::string make_scratch_directory(std::string_view) { return {}; }

void* open_shared_library(const char*) { return nullptr; }
void* shared_library_symbol(void*, const char*) { return nullptr; }
void close_shared_library(void*) {}

#else

void* map_pages(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap signals failure with MAP_FAILED, which is not null.
  return p == MAP_FAILED ? nullptr : p;
}

void unmap_pages(void* p, std::size_t bytes) { munmap(p, bytes); }

void advise_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
}

std::uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 for an unknown value; cast unchecked, that would become an enormous size.
  return pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void write_stderr_raw(std::string_view text) {
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size());
}

int open_for_appending(const std::string& path) {
  // O_APPEND moves each write to the current end, so writing after a truncation continues at the
  // new end.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

long long write_some(int fd, const void* data, std::size_t bytes) { return ::write(fd, data, bytes); }

void close_file(int fd) { ::close(fd); }

bool file_size(int fd, std::int64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return false;
  size = st.st_size;
  return true;
}

bool truncate_file(int fd, std::int64_t size) { return ::ftruncate(fd, off_t(size)) == 0; }

bool truncate_path(const std::string& path, std::int64_t size) { return ::truncate(path.c_str(), off_t(size)) == 0; }

// Creating an entry takes search permission on the directory as well as write permission.
bool directory_writable(const std::string& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }

std::string make_scratch_directory(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec)
    return {};
  std::string name = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so `name` holds the real path afterwards.
  return ::mkdtemp(name.data()) ? name : std::string();
}

// RTLD_NOW resolves undefined functions here, so a missing one fails the load instead of a later
// call.
void* open_shared_library(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }
void* shared_library_symbol(void* library, const char* name) { return ::dlsym(library, name); }
void close_shared_library(void* library) { ::dlclose(library); }

#endif

}  // namespace tarvo
