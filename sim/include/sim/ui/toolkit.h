// The stand-in UI toolkit: the values its operations use, and the few C++
// conveniences that apps and tests build scenes with. Everything else is
// reached through the runtime's method tables (sim::send).
//
// Conventions of the toolkit's values: a range of text is a list
// [location, length] in UTF-16 code units; an index path is an NSIndexPath
// object; a colour is a UIColor object; blocks are sim::Block values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/runtime.h"

namespace sim {

// Accessibility traits.
inline constexpr uint64_t kTraitNone = 0;
inline constexpr uint64_t kTraitButton = 1ull << 0;
inline constexpr uint64_t kTraitLink = 1ull << 1;
inline constexpr uint64_t kTraitImage = 1ull << 2;
inline constexpr uint64_t kTraitSelected = 1ull << 3;
inline constexpr uint64_t kTraitPlaysSound = 1ull << 4;
inline constexpr uint64_t kTraitKeyboardKey = 1ull << 5;
inline constexpr uint64_t kTraitStaticText = 1ull << 6;
inline constexpr uint64_t kTraitSummaryElement = 1ull << 7;
inline constexpr uint64_t kTraitNotEnabled = 1ull << 8;
inline constexpr uint64_t kTraitUpdatesFrequently = 1ull << 9;
inline constexpr uint64_t kTraitSearchField = 1ull << 10;
inline constexpr uint64_t kTraitStartsMediaSession = 1ull << 11;
inline constexpr uint64_t kTraitAdjustable = 1ull << 12;
inline constexpr uint64_t kTraitAllowsDirectInteraction = 1ull << 13;
inline constexpr uint64_t kTraitCausesPageTurn = 1ull << 14;
inline constexpr uint64_t kTraitTabBar = 1ull << 15;
inline constexpr uint64_t kTraitHeader = 1ull << 16;
inline constexpr uint64_t kTraitTextEntry = 1ull << 18;  // the platform's private text-entry bit
inline constexpr uint64_t kTraitToggle = 1ull << 53;

// Control events and states.
inline constexpr uint64_t kEventTouchDown = 1ull << 0;
inline constexpr uint64_t kEventTouchUpInside = 1ull << 6;
inline constexpr uint64_t kEventTouchUpOutside = 1ull << 7;
inline constexpr uint64_t kEventValueChanged = 1ull << 12;
inline constexpr uint64_t kEventPrimaryActionTriggered = 1ull << 13;
inline constexpr uint64_t kEventEditingDidBegin = 1ull << 16;
inline constexpr uint64_t kEventEditingChanged = 1ull << 17;
inline constexpr uint64_t kEventEditingDidEnd = 1ull << 18;
inline constexpr uint64_t kEventEditingDidEndOnExit = 1ull << 19;
inline constexpr uint64_t kEventAllTouchEvents = 0xFFF;
inline constexpr uint64_t kEventAllEvents = 0xFFFFFFFF;
inline constexpr int64_t kStateNormal = 0, kStateHighlighted = 1, kStateDisabled = 2, kStateSelected = 4;

// Modal presentation styles.
inline constexpr int64_t kModalFullScreen = 0, kModalPageSheet = 1, kModalFormSheet = 2, kModalCurrentContext = 3,
                         kModalCustom = 4, kModalOverFullScreen = 5, kModalOverCurrentContext = 6,
                         kModalPopover = 7, kModalNone = -1, kModalAutomatic = -2;
// Alert controller styles and alert action styles.
inline constexpr int64_t kAlertStyleActionSheet = 0, kAlertStyleAlert = 1;
inline constexpr int64_t kActionDefault = 0, kActionCancel = 1, kActionDestructive = 2;
// Window levels.
inline constexpr double kWindowLevelNormal = 0, kWindowLevelStatusBar = 1000, kWindowLevelAlert = 2000;
// Appearance.
inline constexpr int64_t kStyleUnspecified = 0, kStyleLight = 1, kStyleDark = 2;
// Accessibility scroll directions.
inline constexpr int64_t kScrollRight = 1, kScrollLeft = 2, kScrollUp = 3, kScrollDown = 4, kScrollNext = 5,
                         kScrollPrevious = 6;
// Rotor types used by the agent.
inline constexpr int64_t kRotorNone = 0, kRotorLink = 1;
// The platform's "not found" index.
inline constexpr int64_t kNotFound = INT64_MAX;

namespace ui {

// alloc + init of a registered class (none when the class is absent).
Id create(std::string_view className);
// alloc + initWithFrame:.
Id createView(std::string_view className, const Rect& frame);
// A label, button or other view with its text set, for building scenes.
Id label(const std::string& text, const Rect& frame);
Id button(const std::string& title, const Rect& frame);
// Adds the child as the parent's last subview.
void add(const Id& parent, const Id& child);

// Scenes. The system connects scenes; apps and tests ask for one here.
Id connectWindowScene();
void disconnectScene(const Id& scene);
// Disconnects every scene, drops the key window and the first responder and
// restores the main screen: the state of a fresh process.
void resetForTesting();

// The view's window-relative frame, and the whole layout pass now.
void layoutNow();

// The stand-in's appearance for new trait collections ("light" by default,
// SIM_APPEARANCE=dark for dark).
int64_t processStyle();

}  // namespace ui
}  // namespace sim
