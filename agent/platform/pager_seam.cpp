/*
 * Reads a page view controller's style, orientation, shown page and data source, and asks a data
 * source for the page before or after a given one.
 */
#include "platform/pager_seam.h"

#include "platform/sim_glue.h"

using qbsim::ask;
using qbsim::id;

int64_t QBPageTransitionStyle(const QBObj& c) { return ask(c, "transitionStyle").asInt(); }

int64_t QBPageOrientation(const QBObj& c) { return ask(c, "navigationOrientation").asInt(); }

QBObj QBPageShown(const QBObj& c) {
  std::vector<sim::Id> shown = ask(c, "viewControllers").asObjects();
  // Two pages can be shown side by side; only the first is reported.
  return shown.empty() ? nullptr : QBObj(shown.front());
}

QBObj QBPageDataSource(const QBObj& c) { return ask(c, "dataSource").asObject(); }

QBObj QBPageNeighbour(const QBObj& dataSource, const QBObj& controller, const QBObj& page, bool after) {
  const char* s = after ? "pageViewController:viewControllerAfterViewController:"
                        : "pageViewController:viewControllerBeforeViewController:";
  return ask(dataSource, s, {id(controller), id(page)}).asObject();
}
