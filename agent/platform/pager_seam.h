// The seam for pagers: page view controllers and their data sources. Main
// thread; every function answers none or zero when the object is none or
// does not answer. The data source calls run the app's own code: an
// exception goes through to the caller, which runs them in QBAppCall.
#pragma once

#include <cstdint>

#include "platform/object.h"

// -[UIPageViewController transitionStyle] and -navigationOrientation.
int64_t QBPageTransitionStyle(const QBObj& controller);
int64_t QBPageOrientation(const QBObj& controller);
// The first of -viewControllers, or none.
QBObj QBPageShown(const QBObj& controller);
// -dataSource.
QBObj QBPageDataSource(const QBObj& controller);
// The data source's page before (or after) the page, or none.
QBObj QBPageNeighbour(const QBObj& dataSource, const QBObj& controller, const QBObj& page, bool after);
