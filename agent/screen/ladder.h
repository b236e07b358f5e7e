// Ids for read elements: the candidate names the reader fills in, the
// controller path of a view, the ladder over one list of elements, and the
// ids of named children.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/object.h"
#include "screen/element.h"

#include <unordered_map>

// The controller path of a view, the current way and the legacy way; none
// when no controller owns a view above it. When the two ways agree the
// legacy one is not made: sameLegacy says so and legacy is none.
struct QBViewPaths {
  std::optional<std::string> current, legacy;
  bool sameLegacy = false;
};

// Sibling positions and controller paths of the views one reading has looked
// at, each computed once (per superview, per view). It holds the views only
// while the reading runs.
class QBPathMemo {
 public:
  QBPathMemo() = default;
  QBPathMemo(const QBPathMemo&) = delete;  // its entries point at each other
  QBPathMemo& operator=(const QBPathMemo&) = delete;
  // How many siblings before the view are of the same kind: the current way
  // and the legacy way.
  std::pair<size_t, size_t> siblingsBefore(const QBObj& view, const QBObj& parent);
  QBViewPaths paths(const QBObj& view);
  // The accessibility object's position in its container, by identity; -1
  // when it is not found there. Each container is asked once.
  int64_t positionInContainer(const QBObj& ax);

 private:
  // A view's steps below the controller root it lies in; the root's own
  // entry carries the controller's names.
  struct Steps {
    bool owned = false;
    const Steps* top = nullptr;                // the controller root's entry (map nodes stay put)
    std::string controller, legacyController;  // on the root's entry: demangled step names of the controller
    std::string steps, legacySteps;            // " > step[n]" each, outermost first
    bool legacySame = false;                   // the legacy path is the current one (legacySteps unset)
  };
  std::unordered_map<const void*, std::unordered_map<const void*, std::pair<size_t, size_t>>> parents_;
  std::unordered_map<const void*, Steps> steps_;
  struct Positions {
    std::unordered_map<const void*, int64_t> byIndex, inList;
    bool listed = false;
  };
  std::unordered_map<const void*, Positions> containers_;
  std::vector<QBObj> held_;
};

// At most this many accessibility objects are collected in one reading; the
// index searches over a container stop there too.
inline constexpr size_t QBLeafLimit = 3000;

// The controller path of a view ("Controller > step[n] > ..."), or none when
// no controller owns a view above it.
std::optional<std::string> vcPath(const QBObj& view, bool legacy);

// Fills candidates, fallback and their legacy forms of an accessibility
// element whose ax, view, label, ident and traits are set; cell is the
// enclosing table or collection cell of its view, or none; swiftUIOwned
// tells whether SwiftUI owns its view.
void QBElementCandidates(QBElement& element, const QBObj& cell, bool swiftUIOwned, QBPathMemo& memo);
// The same for a view scroll container (ident, kind and view set).
void QBScrollCandidates(QBElement& element, QBPathMemo& memo);

// Sets eid, tier and oldId of every element of the list; uniqueness is
// judged within the list.
void ladder(const std::vector<QBElementRef>& list);

// Sets the ids of a parent's named children from the parent's ids.
void QBNameChildren(const QBElement& parent, const std::vector<QBElementRef>& children);
