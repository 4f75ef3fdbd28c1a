#include "FileWriters.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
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

namespace {

// The threads that make the pieces of every file being written: shared by the writers, so that a
// sequence does not start threads for each file, and each thread keeps its deflate state from
// piece to piece. Started on first use; they end with the process.
class PieceWorkers {
public:
  static PieceWorkers& Shared() {
    static PieceWorkers s_workers;
    return s_workers;
  }

  // False when there is no thread to run the task: the caller runs it itself.
  bool post(std::function<void()> task) {
    if (threads.empty()) return false;
    {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    }
    wake.notify_one();
    return true;
  }
  size_t size() const { return std::max<size_t>(threads.size(), 1); }

  ~PieceWorkers() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
  }

private:
  PieceWorkers() {
    try {
      for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // As many as the system gave; none at all leaves the work to the writers' own threads.
    }
  }
  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !tasks.empty(); });
      if (tasks.empty()) return;
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::vector<std::thread> threads;
};

}  // namespace

bool MakeInOrder(size_t count, const std::function<void(size_t, std::vector<uint8_t>&)>& make,
                 const std::function<bool(size_t, const std::vector<uint8_t>&)>& take) {
  PieceWorkers& workers = PieceWorkers::Shared();
  // Pieces asked for ahead of the one being taken: enough to keep every worker busy while the file
  // is written, few enough that the pieces never hold a large part of the image.
  const size_t window = 2 * workers.size();
  std::mutex mutex;
  std::condition_variable changed;
  std::map<size_t, std::vector<uint8_t>> ready;
  size_t asked = 0, outstanding = 0;
  bool failed = false, outOfMemory = false;

  auto makeOne = [&](size_t index) {
    std::vector<uint8_t> piece;
    bool made = true;
    try {
      make(index, piece);
    } catch (const std::bad_alloc&) {
      made = false;
    }
    std::lock_guard lock(mutex);
    try {
      if (made) ready.emplace(index, std::move(piece));
    } catch (const std::bad_alloc&) {
      made = false;
    }
    if (!made) failed = outOfMemory = true;
    --outstanding;
    changed.notify_all();
  };
  // Asks for pieces up to the window past the one to take next; the caller holds the lock.
  auto ask = [&](size_t next, std::unique_lock<std::mutex>& lock) {
    while (!failed && asked < count && asked < next + window) {
      const size_t index = asked++;
      ++outstanding;
      lock.unlock();
      bool posted = false;
      try {
        posted = workers.post([&makeOne, index] { makeOne(index); });
      } catch (const std::bad_alloc&) {}
      if (!posted) makeOne(index);
      lock.lock();
    }
  };

  std::unique_lock lock(mutex);
  for (size_t next = 0; next < count && !failed; ++next) {
    ask(next, lock);
    changed.wait(lock, [&] { return failed || ready.count(next) > 0; });
    if (failed) break;
    const std::vector<uint8_t> piece = std::move(ready.extract(next).mapped());
    lock.unlock();
    bool took;
    try {
      took = take(next, piece);
    } catch (const std::bad_alloc&) {
      took = false;
      outOfMemory = true;
    }
    lock.lock();
    if (!took) failed = true;
  }
  // The pieces asked for refer to this call's state: wait for every one.
  changed.wait(lock, [&] { return outstanding == 0; });
  if (outOfMemory) throw std::bad_alloc();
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
