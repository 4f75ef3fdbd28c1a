#include "FileWriters.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace hostsim::files {

FileSink::FileSink(const std::string& path) {
  fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) failure = errno;
}

FileSink::~FileSink() {
  if (fd >= 0) ::close(fd);
}

bool FileSink::fail(int error) {
  if (!failure) failure = error;
  return false;
}

bool FileSink::write(const void* data, size_t size) {
  if (!writeAt(at, data, size)) return false;
  at += size;
  return true;
}

bool FileSink::writeAt(uint64_t offset, const void* data, size_t size) {
  if (failure) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    // A write that takes nothing at all has no error number of its own: the device is full.
    if (n == 0) return fail(ENOSPC);
    bytes += n;
    offset += uint64_t(n);
    size -= size_t(n);
  }
  return true;
}

bool FileSink::close(std::string& why) {
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail(errno);
  fd = -1;
  if (!failure) return true;
  why = std::error_code(failure, std::generic_category()).message();
  return false;
}

Deflater::Deflater(int level) : compressor(libdeflate_alloc_compressor(level)) {
  if (!compressor) throw std::bad_alloc();
}

Deflater& Deflater::OfThisThread(int level) {
  thread_local std::map<int, std::unique_ptr<Deflater>> s_deflaters;
  std::unique_ptr<Deflater>& deflater = s_deflaters[level];
  if (!deflater) deflater = std::make_unique<Deflater>(level);
  return *deflater;
}

Deflater::~Deflater() { libdeflate_free_compressor(compressor); }

size_t Deflater::bound(size_t size) const { return libdeflate_zlib_compress_bound(compressor, size); }

// The bound always holds the stream, so the size is never 0.
size_t Deflater::zlib(const uint8_t* in, size_t size, uint8_t* out) {
  return libdeflate_zlib_compress(compressor, in, size, out, bound(size));
}

bool MakeInOrder(size_t count, const std::function<bool(size_t, std::vector<uint8_t>&)>& make,
                 const std::function<bool(size_t, const std::vector<uint8_t>&)>& take) {
  const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, std::max<size_t>(count, 1));
  // Pieces made ahead of the one being taken: enough to keep every worker busy while the file is
  // written, few enough that the pieces never hold a large part of the image.
  const size_t window = 2 * workers;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<size_t, std::vector<uint8_t>> ready;
  size_t next = 0, taken = 0;
  bool failed = false;

  auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return failed || next >= count || next < taken + window; });
      if (failed || next >= count) return;
      const size_t index = next++;
      lock.unlock();
      std::vector<uint8_t> piece;
      bool made;
      try {
        made = make(index, piece);
      } catch (const std::bad_alloc&) {
        made = false;
      }
      lock.lock();
      if (made)
        ready.emplace(index, std::move(piece));
      else
        failed = true;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < workers; ++t) threads.emplace_back(work);

  {
    std::unique_lock lock(mutex);
    while (taken < count && !failed) {
      changed.wait(lock, [&] { return failed || ready.count(taken) > 0; });
      if (failed) break;
      const std::vector<uint8_t> piece = std::move(ready.extract(taken).mapped());
      lock.unlock();
      bool took;
      try {
        took = take(taken, piece);
      } catch (const std::bad_alloc&) {
        took = false;
      }
      lock.lock();
      if (!took) failed = true;
      ++taken;
      changed.notify_all();
    }
  }
  for (std::thread& t : threads) t.join();
  return !failed;
}

std::string DateTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
  return text;
}

}  // namespace hostsim::files
