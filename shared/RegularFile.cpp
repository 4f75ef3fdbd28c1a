/*
 * Opens and reads files only when they are regular files, and refuses folders, FIFOs and devices
 * with an errno and a reason in words. OpenRegularFile looks at the path's kind with stat and
 * opens it without blocking. It then checks the opened descriptor again with fstat and only then
 * turns blocking reads back on. OpenRegularFileStream wraps that descriptor in a stream, and
 * ReadToEnd drains a descriptor into a byte vector.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora {

namespace {

std::string KindReason(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  return std::string("it is ") + FileKind(mode) + ", not a regular file";
}

int Refuse(mode_t mode, std::string* why) {
  if (why) *why = KindReason(mode);
  // EISDIR for a folder and ENODEV for any other kind; returning -1 lets callers hand back
  // Refuse's result as their own.
  errno = S_ISDIR(mode) ? EISDIR : ENODEV;
  return -1;
}

}  // namespace

const char* FileKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

std::string NotRegularFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
  return KindReason(info.st_mode);
}

int OpenRegularFile(const std::string& path, std::string* why) {
  struct stat info {};
  // A device is never opened: opening one may already do something.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return Refuse(info.st_mode, why);
  // Opening without blocking means a FIFO that takes the name after the stat cannot hold open up;
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (why) *why = std::error_code(error, std::generic_category()).message();
    errno = error;
    return -1;
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const mode_t mode = info.st_mode;
    ::close(fd);
    return Refuse(mode, why);
  }
  // Reads of a regular file wait for the disk as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  // If F_GETFL fails, the descriptor is returned still non-blocking.
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::FILE* OpenRegularFileStream(const std::string& path) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    // errno is saved before close, which may overwrite it, so the caller sees fdopen's reason.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

bool ReadToEnd(int fd, std::vector<uint8_t>& bytes) {
  bytes.clear();
  struct stat info {};
  // The size only reserves room, and reading goes on until read returns 0, so a file that grew in
  // the meantime is still read whole.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) bytes.reserve(size_t(info.st_size));
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // On a failed read, bytes keeps whatever was read before it.
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

}  // namespace velmora
