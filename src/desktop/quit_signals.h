// Turns the requests to quit from outside (SIGINT and SIGTERM; on Windows
// console control events and the session's end) into a call of a quit
// function on a thread of its own, so that the function may lock, log and
// wake other threads.
#ifndef OSTREL_DESKTOP_QUIT_SIGNALS_H_
#define OSTREL_DESKTOP_QUIT_SIGNALS_H_

#include "platform/quit_requests.h"

namespace ostrel::desktop {

using QuitOnSignals = platform::QuitRequests;

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_QUIT_SIGNALS_H_
