// SIGINT, SIGTERM and SIGHUP during a render: the temporary files of the frames being written are
// removed (on whatever thread they are written), the files already complete are kept, and the
// process ends by the same signal, so that its caller sees that it was interrupted.
//
// The signals are blocked in the thread that makes the Interruption and in every thread it starts
// afterwards (the plug-in's, the GL driver's, the writers'), and taken by a thread of its own:
// what it does needs locks, which a signal handler may not take. Make it before any other thread.
#pragma once

#include <signal.h>

#include <thread>

namespace velmora::cli {

class Interruption {
public:
  // command: for the message, "velmora <command>: ...".
  explicit Interruption(const char* command);
  // Stops the waiting thread; the signals are then delivered as before.
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

private:
  void wait();

  const char* command;
  sigset_t previous;
  int signals = -1;  // signalfd of the three signals
  int wake = -1;     // eventfd that ends the waiting thread
  std::thread waiter;
};

}  // namespace velmora::cli
