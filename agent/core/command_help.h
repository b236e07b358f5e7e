// The agent's commands as a driver types them: one line each, its syntax and what it does. The
// unknown-command reply's hint for a verb sent bare and the CLI's --help both read this table, so it
// holds data only and includes nothing of the agent: the CLI may include it.
#pragma once

#include <string>
#include <string_view>

struct QBCommandHelp {
  const char* verb;    // the command's first word
  const char* syntax;  // the command line, its arguments in <angle brackets>, optional ones in [brackets]
  const char* what;    // what it does, one sentence
};

inline constexpr QBCommandHelp QBCommandHelpTable[] = {
    {"ping", "ping", "checks that the agent answers: pid, version, display, hook counters"},
    {"screen", "screen", "names the current screen (its key and source), entering the history"},
    {"route", "route", "the current screen, without settling first or entering the history"},
    {"history", "history", "the screens \"screen\" named, oldest first (at most 50)"},
    {"affordances", "affordances [content]", "what is in front: each element's id, kind, label, state, actions"},
    {"dump", "dump [paint]", "every window's element tree; paint adds each text's opacity"},
    {"dump", "dump reach", "the same tree with each affordance's reachability (on screen, covered)"},
    {"callsites", "callsites all", "every affordance with all its id candidates, then unnamed elements"},
    {"resolve", "resolve <id>", "the callsites entry of the element a tap of this id would take, or []"},
    {"tap", "tap <id>", "taps the element with this id (from affordances, or its label)"},
    {"type", "type <text>", "types into the focused field"},
    {"type", "type id=<id> [<text>]", "focuses the field and replaces its whole text (none clears it)"},
    {"keyboard", "keyboard [hide]", "the software keyboard: up, its frame, the focus; hide puts it away"},
    {"scroll", "scroll [mode=page|mode=pixels] [<id>] <dx> <dy>",
     "scrolls the container by dx, dy pixels; a pager turns one page"},
    {"drag", "drag {\"id\": <id>, \"to\": <id> | \"dx\": <px>, \"dy\": <px>, \"hold_ms\": <ms>}",
     "drags the element onto another, or by a distance"},
    {"longpress", "longpress {\"id\": <id>, \"hold_ms\": <ms>}", "presses the element and holds it"},
    {"action", "action {\"id\": <id>, \"action\": <name>}", "runs a named accessibility action of the element"},
    {"list", "list <id>", "reads every row of the list that holds the element, scrolling it"},
    {"back", "back", "goes back one step as a person would (back button, edge swipe, ...)"},
    {"deeplink", "deeplink <url>", "opens a link of one of the app's own schemes, or a web link"},
    {"settle", "settle [<quiet-ms> [<limit-ms>]]", "waits until nothing moved for quiet-ms (120), at most limit-ms (6000)"},
    {"waitroute", "waitroute <text> [<limit-ms>]", "waits until the current screen's key holds the text"},
    {"fixture", "fixture", "the network capture: its rules, patches and counts"},
    {"fixture", "fixture add <url-part> [<status> [<body>]]", "answers requests whose URL holds url-part inside the app"},
    {"fixture", "fixture patch <url-part> <json-object>", "sets the fields the object names in those JSON responses"},
    {"fixture", "fixture clear | patch clear | save", "removes the rules or the patches; saves the rules for next start"},
    {"fixture", "fixture log [since <seq> <pid>]", "the requests the app made"},
    {"fixture", "fixture record [off]", "records the answers that came from the network"},
    {"fixture", "fixture recorded | bodies [<seq> <pid>]", "the recorded answers, their bodies"},
    {"fixture", "fixture fields <seq> <pid> <json-array> | hosts", "fields of recorded bodies; the hosts the app asked"},
    {"measure", "measure", "the screen's nodes: boxes, colours, fonts, text metrics, order, opacity"},
    {"guard", "guard", "what the guards held back: refused connections, outside web loads"},
    {"system_sheet", "system_sheet", "whether a sheet the system presented is up"},
    {"locstats", "locstats", "how the index of the app's localization tables was built"},
};

// Whether the line goes on after its verb with an argument that is not optional.
constexpr bool QBCommandNeedsArgument(const QBCommandHelp& c) {
  std::string_view rest = std::string_view(c.syntax).substr(std::string_view(c.verb).size());
  return rest.size() > 1 && rest[0] == ' ' && rest[1] != '[';
}

// For a verb whose lines need an argument, those lines joined into one hint ("tap <id>: taps ..."); ""
// for any other text.
inline std::string QBCommandHint(std::string_view verb) {
  std::string hint;
  for (const QBCommandHelp& c : QBCommandHelpTable) {
    if (verb != c.verb || !QBCommandNeedsArgument(c)) continue;
    if (!hint.empty()) hint += "; ";
    hint += std::string(c.syntax) + ": " + c.what;
  }
  return hint;
}
