// A small disk for tests that may not mount one: preloaded into the program (LD_PRELOAD), it makes
// every write into files below one folder fail with ENOSPC once the bytes written there by all
// processes together pass a budget, as a file system that fills does.
//
//   ORMELA_SMALL_DISK_DIR         the folder (an absolute path without symbolic links);
//   ORMELA_SMALL_DISK_COUNTER     a file of two int64, the budget and the bytes written so far,
//                                 shared by every process of the run (mapped, updated
//                                 atomically); without it nothing is counted;
//   ORMELA_SMALL_DISK_NO_RESERVE  when set, the folder's file system cannot reserve space:
//                                 fallocate fails with EOPNOTSUPP, so that only the writes find
//                                 the disk full.
//
// Covered: write, pwrite, writev, pwritev (and their 64-bit and v2 forms), fallocate and
// posix_fallocate (which fail when the space asked for is not left, and use none of it), and
// the streams of fopen opened for writing or appending (they write through this budget; their
// descriptor is then hidden: fileno gives -1, so C++ file streams cannot write there). Removing
// a file frees nothing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

static char folder[PATH_MAX];
static size_t folder_length;  // 0: no small disk
static int64_t* counter;      // [0] budget, [1] bytes written; NULL: nothing counted
static int no_reserve;

__attribute__((constructor)) static void small_disk_start(void) {
  const char* dir = getenv("ORMELA_SMALL_DISK_DIR");
  if (!dir || strlen(dir) >= sizeof folder) return;
  strcpy(folder, dir);
  folder_length = strlen(folder);
  no_reserve = getenv("ORMELA_SMALL_DISK_NO_RESERVE") != NULL;
  const char* file = getenv("ORMELA_SMALL_DISK_COUNTER");
  const int fd = file ? open(file, O_RDWR | O_CLOEXEC) : -1;
  if (fd < 0) return;
  void* p = mmap(NULL, 2 * sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p != MAP_FAILED) counter = (int64_t*)p;
}

static int below_folder(const char* path) {
  return strncmp(path, folder, folder_length) == 0 && path[folder_length] == '/';
}

// Whether descriptor fd is a file below the folder.
static int in_folder(int fd) {
  if (folder_length == 0) return 0;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return below_folder(path);
}

// Takes `bytes` of the budget (use 0: only asks whether they are left). 0 when the disk is
// full (errno ENOSPC).
static int take(int64_t bytes, int use) {
  if (!counter) return 1;
  int64_t used = __atomic_load_n(&counter[1], __ATOMIC_SEQ_CST);
  for (;;) {
    if (used + bytes > counter[0]) {
      errno = ENOSPC;
      return 0;
    }
    if (!use || __atomic_compare_exchange_n(&counter[1], &used, used + bytes, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return 1;
  }
}

static size_t iov_bytes(const struct iovec* iov, int count) {
  size_t s = 0;
  for (int k = 0; k < count; ++k) s += iov[k].iov_len;
  return s;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buf, size_t n) {
  if (counter && in_folder(fd) && !take((int64_t)n, 1)) return -1;
  return NEXT(write)(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (counter && in_folder(fd) && !take((int64_t)n, 1)) return -1;
  return NEXT(pwrite)(fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  if (counter && in_folder(fd) && !take((int64_t)n, 1)) return -1;
  return NEXT(pwrite64)(fd, buf, n, at);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (counter && in_folder(fd) && !take((int64_t)iov_bytes(iov, count), 1)) return -1;
  return NEXT(writev)(fd, iov, count);
}
ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t at) {
  if (counter && in_folder(fd) && !take((int64_t)iov_bytes(iov, count), 1)) return -1;
  return NEXT(pwritev)(fd, iov, count, at);
}
ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t at) {
  if (counter && in_folder(fd) && !take((int64_t)iov_bytes(iov, count), 1)) return -1;
  return NEXT(pwritev64)(fd, iov, count, at);
}
ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t at, int flags) {
  if (counter && in_folder(fd) && !take((int64_t)iov_bytes(iov, count), 1)) return -1;
  return NEXT(pwritev2)(fd, iov, count, at, flags);
}
// 0 when space may be reserved, else the error (errno set).
static int reserve(int fd, int64_t length) {
  if (!in_folder(fd)) return 0;
  if (no_reserve) return errno = EOPNOTSUPP;
  return take(length, 0) ? 0 : ENOSPC;
}
int fallocate(int fd, int mode, off_t at, off_t length) {
  if (reserve(fd, (int64_t)length)) return -1;
  return NEXT(fallocate)(fd, mode, at, length);
}
int fallocate64(int fd, int mode, off64_t at, off64_t length) {
  if (reserve(fd, (int64_t)length)) return -1;
  return NEXT(fallocate64)(fd, mode, at, length);
}
int posix_fallocate(int fd, off_t at, off_t length) {
  const int err = reserve(fd, (int64_t)length);
  return err ? err : NEXT(posix_fallocate)(fd, at, length);
}
int posix_fallocate64(int fd, off64_t at, off64_t length) {
  const int err = reserve(fd, (int64_t)length);
  return err ? err : NEXT(posix_fallocate64)(fd, at, length);
}

// Streams: the C library writes a stream's buffer through its own internal calls, which no
// preloaded write sees; a stream of a file below the folder is therefore made over the file's
// descriptor with functions of this library.
static ssize_t stream_read(void* cookie, char* buf, size_t n) { return read((int)(intptr_t)cookie, buf, n); }
static ssize_t stream_write(void* cookie, const char* buf, size_t n) {
  const ssize_t w = write((int)(intptr_t)cookie, buf, n);
  return w < 0 ? 0 : w;  // a stream write function reports an error by writing nothing
}
static int stream_seek(void* cookie, off64_t* at, int whence) {
  const off64_t r = lseek64((int)(intptr_t)cookie, *at, whence);
  if (r < 0) return -1;
  *at = r;
  return 0;
}
static int stream_close(void* cookie) { return close((int)(intptr_t)cookie); }

static FILE* open_stream(FILE* (*real)(const char*, const char*), const char* name, const char* mode) {
  const int writes = strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+');
  if (!counter || !writes) return real(name, mode);  // streams need the budget only
  int flags = strchr(mode, '+') ? O_RDWR : O_WRONLY;
  if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
  if (mode[0] == 'r' && !strchr(mode, '+')) flags = O_RDONLY;
  const int fd = open(name, flags | O_CLOEXEC, 0666);
  if (fd < 0) return NULL;
  if (!in_folder(fd)) {
    close(fd);
    return real(name, mode);
  }
  cookie_io_functions_t io = {stream_read, stream_write, stream_seek, stream_close};
  FILE* f = fopencookie((void*)(intptr_t)fd, mode, io);
  if (!f) close(fd);
  return f;
}
FILE* fopen(const char* name, const char* mode) { return open_stream(NEXT(fopen), name, mode); }
FILE* fopen64(const char* name, const char* mode) { return open_stream(NEXT(fopen64), name, mode); }
