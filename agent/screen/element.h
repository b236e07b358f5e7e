// One reading of the screen: the element records and the screen record that
// holds them. Plain records with getters and setters; the reader is the only
// one that fills them. References to platform objects and to other records
// that the agent must not keep alive are weak: a released view reads as none.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/object.h"
#include "screen/ids.h"

class QBElement;
class QBScreen;
using QBElementRef = std::shared_ptr<QBElement>;
using QBScreenRef = std::shared_ptr<QBScreen>;
// A description shared by the elements of one overlay window; elements are
// told apart by the identity of this object, not by its content.
using QBShared = std::shared_ptr<const QBJson>;

class QBElement {
 public:
  const QBObj& ax() const { return ax_; }
  void setAx(QBObj v) { ax_ = std::move(v); }
  QBObj view() const { return view_.lock(); }
  void setView(const QBObj& v) { view_ = v; }
  const std::string& eid() const { return eid_; }
  void setEid(std::string v) { eid_ = std::move(v); }
  int64_t tier() const { return tier_; }
  void setTier(int64_t v) { tier_ = v; }
  const std::string& kind() const { return kind_; }
  void setKind(std::string v) { kind_ = std::move(v); }
  const std::string& label() const { return label_; }
  void setLabel(std::string v) { label_ = std::move(v); }
  // A text field's own placeholder, trimmed, kept where the label is empty:
  // the platform leaves it out of the accessibility label.
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string v) { placeholder_ = std::move(v); }
  // None for a secure entry, a scroll container or a named child.
  const std::optional<std::string>& value() const { return value_; }
  void setValue(std::optional<std::string> v) { value_ = std::move(v); }
  const std::string& ident() const { return ident_; }
  void setIdent(std::string v) { ident_ = std::move(v); }
  const QBRect& frame() const { return frame_; }
  void setFrame(const QBRect& v) { frame_ = v; }
  uint64_t traits() const { return traits_; }
  void setTraits(uint64_t v) { traits_ = v; }
  bool actionable() const { return actionable_; }
  void setActionable(bool v) { actionable_ = v; }
  bool textEntry() const { return textEntry_; }
  void setTextEntry(bool v) { textEntry_ = v; }
  bool secure() const { return secure_; }
  void setSecure(bool v) { secure_ = v; }
  bool scroll() const { return scroll_; }
  void setScroll(bool v) { scroll_ = v; }
  const std::vector<std::string>& actions() const { return actions_; }
  void setActions(std::vector<std::string> v) { actions_ = std::move(v); }
  const QBObj& custom() const { return custom_; }
  void setCustom(QBObj v) { custom_ = std::move(v); }
  bool link() const { return link_; }
  void setLink(bool v) { link_ = v; }
  QBElementRef parent() const { return parent_.lock(); }
  void setParent(const QBElementRef& v) { parent_ = v; }
  int64_t index() const { return index_; }
  void setIndex(int64_t v) { index_ = v; }
  const QBCandidates& candidates() const { return candidates_; }
  void setCandidates(QBCandidates v) { candidates_ = std::move(v); }
  const std::string& fallback() const { return fallback_; }
  void setFallback(std::string v) { fallback_ = std::move(v); }
  const std::optional<QBCandidates>& legacyCandidates() const { return legacyCandidates_; }
  void setLegacyCandidates(std::optional<QBCandidates> v) { legacyCandidates_ = std::move(v); }
  const std::optional<std::string>& legacyFallback() const { return legacyFallback_; }
  void setLegacyFallback(std::optional<std::string> v) { legacyFallback_ = std::move(v); }
  const std::optional<std::string>& oldId() const { return oldId_; }
  void setOldId(std::optional<std::string> v) { oldId_ = std::move(v); }
  const std::optional<std::vector<std::string>>& olderIds() const { return olderIds_; }
  void setOlderIds(std::optional<std::vector<std::string>> v) { olderIds_ = std::move(v); }
  bool drag() const { return drag_; }
  void setDrag(bool v) { drag_ = v; }
  const std::vector<std::string>& named() const { return named_; }
  void setNamed(std::vector<std::string> v) { named_ = std::move(v); }
  QBObj overlay() const { return overlay_.lock(); }
  void setOverlay(const QBObj& v) { overlay_ = v; }
  // The overlay window's description; none for elements of the main screen.
  const QBShared& window() const { return window_; }
  void setWindow(QBShared v) { window_ = std::move(v); }
  // The Compose export's scroll entry of a Compose scroll container.
  const QBShared& composed() const { return composed_; }
  void setComposed(QBShared v) { composed_ = std::move(v); }

 private:
  QBObj ax_;
  QBWeakObj view_;
  std::string eid_;
  int64_t tier_ = 0;
  std::string kind_ = "uikit";
  std::string label_;
  std::string placeholder_;
  std::optional<std::string> value_;
  std::string ident_;
  QBRect frame_;
  uint64_t traits_ = 0;
  bool actionable_ = false, textEntry_ = false, secure_ = false, scroll_ = false;
  std::vector<std::string> actions_;
  QBObj custom_;
  bool link_ = false;
  std::weak_ptr<QBElement> parent_;
  int64_t index_ = 0;
  QBCandidates candidates_;
  std::string fallback_;
  std::optional<QBCandidates> legacyCandidates_;
  std::optional<std::string> legacyFallback_;
  std::optional<std::string> oldId_;
  std::optional<std::vector<std::string>> olderIds_;
  bool drag_ = false;
  std::vector<std::string> named_;
  QBWeakObj overlay_;
  QBShared window_;
  QBShared composed_;
};

// The label a person reads on the element: its label, else an empty text
// field's placeholder. "affordances" shows it, and an id resolves by it.
const std::string& QBShownLabel(const QBElement& e);

// Views held weakly, compared by identity.
using QBWeakViewSet = std::set<QBWeakObj, std::owner_less<QBWeakObj>>;
// Exported nodes per hosting view, the views held weakly.
using QBExportTable = std::map<QBWeakObj, QBJson, std::owner_less<QBWeakObj>>;

class QBScreen : public std::enable_shared_from_this<QBScreen> {
 public:
  const std::vector<QBElementRef>& all() const { return all_; }
  void setAll(std::vector<QBElementRef> v) { all_ = std::move(v); }
  const std::vector<QBElementRef>& affordances() const { return affordances_; }
  void setAffordances(std::vector<QBElementRef> v) { affordances_ = std::move(v); }
  const std::vector<QBElementRef>& scrolls() const { return scrolls_; }
  void setScrolls(std::vector<QBElementRef> v) { scrolls_ = std::move(v); }
  QBObj root() const { return root_.lock(); }
  void setRoot(const QBObj& v) { root_ = v; }
  // The readings this screen was merged from; a screen read from one root is
  // its own only part (held without a cycle).
  std::vector<QBScreenRef> parts() const;
  void setParts(const std::vector<QBScreenRef>& v);
  // Absent until first needed.
  const std::shared_ptr<QBWeakViewSet>& structured() const { return structured_; }
  void setStructured(std::shared_ptr<QBWeakViewSet> v) { structured_ = std::move(v); }
  const std::shared_ptr<QBExportTable>& exported() const { return exported_; }
  void setExported(std::shared_ptr<QBExportTable> v) { exported_ = std::move(v); }

 private:
  std::vector<QBElementRef> all_, affordances_, scrolls_;
  QBWeakObj root_;
  std::vector<QBScreenRef> parts_;  // none in a slot stands for this screen itself
  std::shared_ptr<QBWeakViewSet> structured_;
  std::shared_ptr<QBExportTable> exported_;
};
