// The dispatcher: one request text in, one reply value out. It matches the
// request against a command table in order; the table's rows, and what ties
// them to the subsystems, are installed once at load by the commands room.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

// How a row matches the request text, and what its handler receives.
enum class QBMatch { equals, prefix, any };
enum class QBArg {
  none,     // nothing
  trimmed,  // the text after the row's prefix, blanks trimmed
  raw,      // the text after the row's prefix, as it is
  whole,    // the whole request text
};

using QBHandler = std::function<std::optional<QBJson>(const std::string& arg)>;

// Which thread a row's handler may run on. Most wait (for the main thread,
// for the screen to settle) and run on a worker of the pool. One that is
// bounded and never waits may run on the server's own thread; one whose
// work is the main thread's alone and short ("ping") may run on the main
// thread itself, which then sends its reply.
enum class QBRunOn { worker, server, main };

struct QBCommandRow {
  QBMatch test;
  const char* text;
  QBArg arg;
  QBHandler handler;
  QBRunOn runOn = QBRunOn::worker;
};

struct QBCommandTable {
  std::vector<QBCommandRow> rows;  // matched in order; the first hit runs
  // The current-screen object for the pair form ("verb @Screen rest"), or
  // none when there is no screen to compare with.
  std::function<std::optional<QBJson>()> currentScreen;
  // Whether a screen object is the one the pair names.
  std::function<bool(const QBJson& screen, const std::string& name)> screenNamed;
  // Called after every action command ("tap", "type", ..., "back").
  std::function<void()> noteAction;
};

// The first row of the table that the request text runs, and the argument
// its handler is given, as a view into the text (a request can be 8 MiB:
// it is not copied to be matched); none when no row matches.
struct QBRowHit {
  const QBCommandRow* row;
  std::string_view arg;
};
std::optional<QBRowHit> QBMatchRow(const QBCommandTable& table, std::string_view text);

// Where the request text's command may run: its row's place, or a worker
// for the pair form (which reads the screen first) and without a table.
QBRunOn QBRunPlace(std::string_view text);

// Installs the table; called once at load before the server starts. Without
// a table every request gets the unknown-command reply.
void QBDispatcherInstall(QBCommandTable table);

// Runs the command of one request text (already read and trimmed) on the
// calling worker thread and returns its reply; none only when a handler
// returned nothing. The text is taken by value so that a caller that moves
// it in pays no copy: a row's argument is cut out of it in place.
std::optional<QBJson> QBDispatch(std::string text);

// QBDispatch on the main thread, for a row that runs there.
std::optional<QBJson> QBDispatchOnMain(std::string text);

// The reply to a request no row knows; a fresh object each time.
QBJson QBUnknownCommand();

// The screen history: oldest first, at most 50 keys, no two equal in a row.
void QBHistoryCreate();
void QBHistoryAdd(const std::string& key);
std::vector<std::string> QBHistory();
