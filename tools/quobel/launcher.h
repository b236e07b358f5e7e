// Starting an app with the agent preloaded and ending it again: what "quobel launch" and "quobel stop"
// do, and what the WebDriver endpoint's sessions do for the apps they start.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct QBLaunchRequest {
  std::vector<std::string> app;  // the program and its arguments; REQUIRES: not empty
  // Where the agent is to listen; none: QBDefaultSocketPath(), whose shared-directory form must be a
  // private directory of this user.
  std::optional<std::string> socket;
  // A directory of this user's (made when missing) and kept; none: a new /tmp/quobel-home-XXXXXX, removed
  // once the app has ended (by the stop that ends it, or the next launch or stop at the socket).
  std::optional<std::string> home;
  std::vector<std::pair<std::string, std::string>> env;  // put into the app's environment after the agent's own
  std::string agent;                                    // the library to preload; empty: QBAgentLibrary()
  double waitSeconds = 10;                              // for the agent's first "ping"
  // Ends the app an earlier launch recorded at the socket (as QBStop does) and launches even where another
  // app's agent answers; that app keeps running, no longer reachable at the socket.
  bool replace = false;
  // False: app[0] is executed as the path it is, never looked up in PATH nor handed to a shell when the
  // kernel does not take it.
  bool searchPath = true;
  // The app is killed when the thread that launched it ends (a server that dies leaves no app behind).
  // REQUIRES for true: the calling thread lives as long as the app is to.
  bool endWithLauncher = false;
};

// A launched app: it leads a session and a process group of its own. Its output goes to socket + ".log",
// its pid and start time (and the home when the launch made it) to socket + ".pid". A launch or stop
// holds the .pid file from before its first look until it is done, so that two at one socket take turns.
struct QBLaunchedApp {
  pid_t pid = 0;
  unsigned long long start = 0;  // clock ticks since boot, as /proc gives it
  std::string socket;
  std::string home;
  bool madeHome = false;  // home was made by the launch
};

// The app, or none with error set to one sentence. Nothing the launch started is left running then, and
// of what it did not make it changes only an ended app's record and the home made for that app.
std::optional<QBLaunchedApp> QBLaunch(const QBLaunchRequest& request, std::string* error);

// Ends the app that a launch recorded at socket: SIGTERM to it and its process group, SIGKILL when it is
// still there after waitSeconds; removes socket + ".pid", and the home the launch made. Returns the pid that
// was stopped, or none with error set. Only a .pid file of this user, naming the process started at the
// time it records, is used; one naming an app that has ended is removed (with that home).
std::optional<pid_t> QBStop(const std::string& socket, double waitSeconds, std::string* error);

// Whether the process that started at start (in clock ticks) still runs and has not ended (a zombie has).
bool QBAppRunning(pid_t pid, unsigned long long start);

// "exited with status 3", "was killed by signal 9 (Killed)": a wait status as the messages say it.
std::string QBDescribeStatus(int status);

// A new directory /tmp/quobel-KIND-XXXXXX of this user alone for the app a server starts, with the
// server's pid and start time in its owner.pid. First removes the directories of that kind whose
// owner.pid names a process that has ended (a server killed before it could remove its own); one
// without an owner.pid of this user's is left alone. None with error set when it cannot be made.
std::optional<std::string> QBMakeRunDirectory(const std::string& kind, std::string* error);

// The agent library to preload: $QUOBEL_AGENT_LIB, else the one built beside this program.
std::string QBAgentLibrary();
