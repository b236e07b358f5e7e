/*
 * Climbs the superview chain, once to find the Compose host an element's view lies in, and once to
 * tell whether an unchanged first responder lies inside a given host.
 */
#include "actions/compose_type.h"

#include <algorithm>

#include "platform/front_seam.h"
#include "screen/compose.h"

QBObj QBComposeHostOf(const QBScreen& s, const QBElement& e) {
  std::vector<QBObj> hosts = composeHosts(s);
  for (QBObj v = e.view(); v; v = QBSuperview(v))
    if (std::find(hosts.begin(), hosts.end(), v) != hosts.end()) return v;
  return nullptr;
}

bool QBComposeFocusTaken(const QBObj& now, const QBObj& before, bool graceOver, const QBObj& host) {
  if (!now) return false;
  if (now != before) return true;
  if (!graceOver || !host) return false;
  for (QBObj v = now; v; v = QBSuperview(v))
    if (v == host) return true;
  return false;
}
