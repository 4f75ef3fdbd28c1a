#include "Interruption.h"

#include "Command.h"
#include "Images.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace velmora::cli {

namespace {

struct Watched {
  int number;
  const char* name;
};
constexpr Watched s_Signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

}  // namespace

Interruption::Interruption(const char* name) : command(name) {
  sigset_t set;
  sigemptyset(&set);
  for (const Watched& s : s_Signals) {
    // A signal the caller ignores (SIGHUP under nohup) stays ignored.
    struct sigaction action;
    if (sigaction(s.number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&set, s.number);
  }
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  signals = signalfd(-1, &set, SFD_CLOEXEC);
  wake = eventfd(0, EFD_CLOEXEC);
  if (signals >= 0 && wake >= 0) {
    try {
      waiter = std::thread([this] { wait(); });
      return;
    } catch (const std::system_error& error) {
      // Under a limit of processes: without the thread, a signal would leave temporary files.
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      close(signals);
      close(wake);
      throw std::system_error(error.code(), "cannot start a thread to watch for signals");
    }
  }
  // Nothing can take them: they keep their default action.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Interruption::~Interruption() {
  if (waiter.joinable()) {
    const uint64_t one = 1;
    while (write(wake, &one, sizeof one) < 0 && errno == EINTR) {}
    waiter.join();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  if (signals >= 0) close(signals);
  if (wake >= 0) close(wake);
}

void Interruption::wait() {
  pollfd watched[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents) return;
    signalfd_siginfo info;
    if (!(watched[0].revents & POLLIN) || read(signals, &info, sizeof info) != ssize_t(sizeof info)) continue;
    const int number = int(info.ssi_signo);
    hostsim::AbandonImageWrites();
    std::string name = "signal " + std::to_string(number);
    for (const Watched& s : s_Signals)
      if (s.number == number) name = s.name;
    // Below a progress line, if one is shown.
    if (isatty(STDERR_FILENO)) write(STDERR_FILENO, "\n", 1);
    Fail(command, "interrupted by " + name + ": the frames being written are removed, the frames complete are kept");
    // The process ends by the signal itself, as it would have without this thread.
    signal(number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(number);
    _exit(128 + number);
  }
}

}  // namespace velmora::cli
