// The driver behind the command a thread runs: whether it is still there to
// read the reply. Waits end early for a driver that has closed its
// connection, so an abandoned wait holds no worker.
#pragma once

#include <atomic>

#include "core/json.h"

// Whether the connection of the command this thread runs was closed by its
// driver. False when the thread runs no command of a connection.
bool QBClientGone();

// While it lives, QBClientGone on this thread reads the flag given.
class QBClientWatch {
 public:
  explicit QBClientWatch(const std::atomic<bool>* gone);
  ~QBClientWatch();
  QBClientWatch(const QBClientWatch&) = delete;
  QBClientWatch& operator=(const QBClientWatch&) = delete;

 private:
  const std::atomic<bool>* saved_;
};

// At most this many commands wait at once (for their turn to act, for the
// screen to settle, for a route), so that waits never take the workers that
// readings and the app's own loading need.
inline constexpr int QB_WAIT_SEATS = 32;

// A seat for one waiting command, given back with the object; without one
// the command is refused with QBNoWaitSeat().
class QBWaitSeat {
 public:
  QBWaitSeat();
  ~QBWaitSeat();
  QBWaitSeat(const QBWaitSeat&) = delete;
  QBWaitSeat& operator=(const QBWaitSeat&) = delete;
  explicit operator bool() const { return taken_; }

 private:
  bool taken_;
};
QBJson QBNoWaitSeat();
