// kernel32: the thread's last error, the tick count, kernel-object handles with their mutexes, the
// UTF-8 conversions, and the handle slots that number the window-system objects.
#include "Internal.h"

#include "ustl/utf8.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <map>
#include <thread>

namespace win32 {

bool SameTextIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool ToUtf8(std::wstring_view wide, std::string& out) { return ustl::utf8_encode(wide, out); }

bool ToFileSystemPath(LPCWSTR path, std::string& out) {
  if (!path || !ToUtf8(path, out) || out.empty()) return false;
  for (char& c : out)
    if (c == '\\') c = '/';
  return true;
}

uintptr_t HandleSlots::take() {
  const auto free = std::find(m_Used.begin(), m_Used.end(), false);
  const size_t slot = size_t(free - m_Used.begin());
  if (free == m_Used.end())
    m_Used.push_back(true);
  else
    *free = true;
  return m_Base + slot * Step;
}

void HandleSlots::give(uintptr_t handle) {
  if (handle < m_Base || (handle - m_Base) % Step != 0) return;
  const size_t slot = (handle - m_Base) / Step;
  if (slot < m_Used.size()) m_Used[slot] = false;
}

}  // namespace win32

using namespace win32;

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// A mutex object: owned by one thread at a time, recursively. A thread that ends while owning it
// abandons it; the next thread to wait gets it with WAIT_ABANDONED.
struct Mutex {
  std::mutex lock;
  std::condition_variable freed;
  std::thread::id owner;
  unsigned count = 0;
  bool abandoned = false;
};

// Set while the thread ends: from then on its mutexes are no longer listed (a static destructor of
// the main thread may still take one after the thread's own objects are gone).
thread_local bool t_ending = false;

// The mutexes each thread owns, so that its end can abandon them.
struct Owned {
  std::vector<std::weak_ptr<Mutex>> mutexes;
  ~Owned() {
    t_ending = true;
    for (auto& weak : mutexes) {
      auto mutex = weak.lock();
      if (!mutex) continue;
      std::lock_guard guard(mutex->lock);
      if (mutex->owner != std::this_thread::get_id() || mutex->count == 0) continue;
      mutex->owner = {};
      mutex->count = 0;
      mutex->abandoned = true;
      mutex->freed.notify_one();
    }
  }
  void add(const std::shared_ptr<Mutex>& mutex) {
    std::erase_if(mutexes, [](const std::weak_ptr<Mutex>& w) { return w.expired(); });
    mutexes.push_back(mutex);
  }
  void remove(const Mutex* mutex) {
    std::erase_if(mutexes, [mutex](const std::weak_ptr<Mutex>& w) { return w.expired() || w.lock().get() == mutex; });
  }
};
thread_local Owned t_owned;

// The loading thread's list is built as the library loads: a static destructor that takes a mutex
// on the main thread while the process ends, after that thread's objects are gone, then finds it
// gone (t_ending) and builds none whose end would never come.
[[maybe_unused]] const bool s_loaderOwned = (static_cast<void>(&t_owned), true);

// Handles are small multiples of 4, as Windows hands them out; a closed handle names nothing.
struct HandleTable {
  std::mutex lock;
  std::map<uintptr_t, std::shared_ptr<Mutex>> objects;
  uintptr_t next = 4;
};
HandleTable& Handles() {
  static auto* table = new HandleTable();  // outlives every static destructor that may close a handle
  return *table;
}

std::shared_ptr<Mutex> FindMutex(HANDLE handle) {
  HandleTable& table = Handles();
  std::lock_guard guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

// Takes ownership; the caller holds mutex->lock.
void Acquire(const std::shared_ptr<Mutex>& mutex) {
  if (mutex->count++ == 0) {
    mutex->owner = std::this_thread::get_id();
    if (!t_ending) t_owned.add(mutex);
  }
}

}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return t_lastError; }
void WINAPI SetLastError(DWORD code) { t_lastError = code; }

DWORD WINAPI GetTickCount(void) {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const uint64_t ms = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
  return DWORD(ms);  // wraps after 49.7 days, as on Windows
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  if (name) return Fail<HANDLE>(ERROR_NOT_SUPPORTED, nullptr);
  auto mutex = std::make_shared<Mutex>();
  if (initialOwner) {
    std::lock_guard guard(mutex->lock);
    Acquire(mutex);
  }
  HandleTable& table = Handles();
  std::lock_guard guard(table.lock);
  const uintptr_t handle = table.next;
  table.next += 4;
  table.objects[handle] = mutex;
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(handle);
}

BOOL WINAPI ReleaseMutex(HANDLE handle) {
  auto mutex = FindMutex(handle);
  if (!mutex) return Fail(ERROR_INVALID_HANDLE, FALSE);
  std::lock_guard guard(mutex->lock);
  if (mutex->count == 0 || mutex->owner != std::this_thread::get_id()) return Fail(ERROR_NOT_OWNER, FALSE);
  if (--mutex->count == 0) {
    mutex->owner = {};
    if (!t_ending) t_owned.remove(mutex.get());
    mutex->freed.notify_one();
  }
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto mutex = FindMutex(handle);
  if (!mutex) return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  std::unique_lock guard(mutex->lock);
  auto available = [&] { return mutex->count == 0 || mutex->owner == std::this_thread::get_id(); };
  if (milliseconds == INFINITE) {
    mutex->freed.wait(guard, available);
  } else if (!mutex->freed.wait_for(guard, std::chrono::milliseconds(milliseconds), available)) {
    return WAIT_TIMEOUT;
  }
  const bool abandoned = mutex->count == 0 && mutex->abandoned;
  mutex->abandoned = false;
  Acquire(mutex);
  return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  HandleTable& table = Handles();
  std::lock_guard guard(table.lock);
  if (table.objects.erase(reinterpret_cast<uintptr_t>(handle)) == 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD, LPCCH multiByte, int multiByteCount, LPWSTR wide, int wideCount) {
  if (codePage != CP_UTF8 || !multiByte || multiByteCount == 0 || multiByteCount < -1 || wideCount < 0 ||
      (wideCount > 0 && !wide))
    return Fail(ERROR_INVALID_PARAMETER, 0);
  // A length of -1 means up to the NUL, which is converted with the rest.
  const size_t length = multiByteCount == -1 ? std::char_traits<char>::length(multiByte) + 1 : size_t(multiByteCount);
  std::wstring decoded;
  if (!ustl::utf8_decode(std::string_view(multiByte, length), decoded)) return Fail(ERROR_NO_UNICODE_TRANSLATION, 0);
  if (decoded.size() > size_t(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER, 0);
  if (wideCount == 0) return int(decoded.size());
  if (decoded.size() > size_t(wideCount)) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  decoded.copy(wide, decoded.size());
  return int(decoded.size());
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWCH wide, int wideCount, LPSTR multiByte, int multiByteCount,
                               LPCCH defaultChar, LPBOOL usedDefaultChar) {
  // UTF-8 has no default character: every scalar has a form, and anything else is an error.
  if (codePage != CP_UTF8 || !wide || wideCount == 0 || wideCount < -1 || multiByteCount < 0 ||
      (multiByteCount > 0 && !multiByte) || defaultChar || usedDefaultChar)
    return Fail(ERROR_INVALID_PARAMETER, 0);
  const size_t length = wideCount == -1 ? std::char_traits<wchar_t>::length(wide) + 1 : size_t(wideCount);
  std::string encoded;
  if (!ustl::utf8_encode(std::wstring_view(wide, length), encoded)) return Fail(ERROR_NO_UNICODE_TRANSLATION, 0);
  if (encoded.size() > size_t(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER, 0);
  if (multiByteCount == 0) return int(encoded.size());
  if (encoded.size() > size_t(multiByteCount)) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  encoded.copy(multiByte, encoded.size());
  return int(encoded.size());
}

}  // extern "C"
