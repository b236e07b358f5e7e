// What is in front: the key window, a presented controller on top of it, or
// an overlay window laid over it. Main thread, except the pure helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/object.h"

// One reading of the front; it keeps none of the objects alive.
class QBFront {
 public:
  QBWeakObj window;                 // the overlay window, else the key window
  QBWeakObj controller;             // the top presented controller, an overlay's root controller, or none
  QBWeakObj root;                   // the view whose subtree is the front
  std::optional<std::string> kind;  // "dialog", "sheet", "popup"; none in the ordinary case
  bool overlay = false;
};

// The overlay sampling grid: 5 columns, 9 rows.
extern const int64_t QBOverlayColumns;
extern const int64_t QBOverlayRows;

QBFront QBFrontNow();
// The topmost controller reachable through presentations; a controller being
// dismissed no longer counts unless dismissing fronts are held.
QBObj QBTopPresented(const QBObj& controller);
void QBFrontHoldDismissing(bool hold);
QBObj QBPresentedTop();
QBObj QBFrontRoot();
QBObj QBFrontWindow();
// A shown window above the key window that takes touches over at least half
// of the key window's area, or none.
QBObj QBOverlayWindow();
// The shown windows above the view's window, lowest level first.
std::vector<QBObj> QBPassThroughWindows(const QBObj& view);

// --- pure ---
bool QBOverlayTakesScreen(uint64_t hits, uint64_t total);
bool QBSystemWindowClass(const std::string& className);
// Alert style code: 0 not an alert, 1 alert, 2 action sheet.
std::string QBFrontKind(int64_t alertStyle, const std::vector<std::string>& presentationChain, int64_t modalStyle);
bool QBPresentedKeepsScreen(const std::vector<std::string>& chain, bool removesPresenter, bool presenterShown,
                            bool holdsNavigation);
bool chainHas(const std::vector<std::string>& chain, const std::string& name);
