// The page source is written with libxml2's streaming writer (no tree is
// built) and searched with libxml2's XPath engine. Every size the input can
// drive is capped here: nesting, node count, text, the expression and the
// engine's work, so that a hostile reply or expression costs bounded time,
// memory and stack.
#include "webdriver/page_source.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlwriter.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::json;

constexpr size_t kMaxDepth = 32;              // levels below the application; deeper nodes are left out
constexpr size_t kMaxNodes = 10000;           // nodes written; the rest are left out
constexpr size_t kMaxText = 4096;             // bytes of one name, label or value
constexpr size_t kTextBudget = 1024 * 1024;   // bytes of all names, labels and values of one page
constexpr double kMaxCoordinate = 1e9;        // pixels; beyond are cut to this
constexpr size_t kMaxExpression = 2048;       // bytes of an XPath expression
constexpr int kMaxExpressionNesting = 32;     // brackets and parentheses inside each other
// libxml2's XPath has no clock; its operation counter bounds an evaluation
// instead. Steps from many context nodes cost the engine about the node
// count for each operation counted (it merges their results pairwise), so
// the limit shrinks as pages grow: about a second of work at most.
constexpr double kXPathWork = 2e9;
constexpr unsigned long kXPathOpLimit = 20'000'000;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void initLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

const Json* field(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// s as XML character data: invalid UTF-8 and the characters XML 1.0 forbids
// become U+FFFD, and it ends, on a character boundary, before limit bytes.
std::string cleanText(std::string_view s, size_t limit) {
  std::string out;
  out.reserve(std::min(s.size(), limit));
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    bool whole = len > 0 && i + len <= s.size();
    for (size_t k = 1; whole && k < len; k++) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      whole = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    bool shortest = !whole || ((len != 3 || cp >= 0x800) && (len != 4 || cp >= 0x10000));
    bool valid = whole && shortest && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    bool allowed = valid && (cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xFFFD) || cp >= 0x10000);
    std::string_view piece = allowed ? s.substr(i, len) : kReplacement;
    if (out.size() + piece.size() > limit) break;
    out += piece;
    i += valid ? len : 1;
  }
  return out;
}

struct Rect {
  double l = 0, t = 0, r = 0, b = 0;
  double width() const { return std::max(0.0, r - l); }
  double height() const { return std::max(0.0, b - t); }
  Rect meet(const Rect& o) const { return {std::max(l, o.l), std::max(t, o.t), std::min(r, o.r), std::min(b, o.b)}; }
};

// The dump's "[l,t][r,b]" in pixels; an empty rectangle for anything else.
Rect boundsOf(const std::string* s) {
  if (!s) return {};
  const char* p = s->data();
  const char* end = p + s->size();
  double v[4];
  const char seps[4] = {',', ']', ',', ']'};
  for (int k = 0; k < 4; k++) {
    if (k % 2 == 0 && (p == end || *p++ != '[')) return {};
    auto [next, ec] = std::from_chars(p, end, v[k]);
    if (ec != std::errc() || !std::isfinite(v[k]) || next == end || *next != seps[k]) return {};
    v[k] = std::clamp(v[k], -kMaxCoordinate, kMaxCoordinate);
    p = next + 1;
  }
  if (p != end) return {};
  return {v[0], v[1], std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// Points in plain decimals (XPath reads no exponent), to a thousandth.
std::string points(double pixels, double scale) {
  double v = std::round(pixels / scale * 1000) / 1000;
  if (v == 0) v = 0;  // no "-0"
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

// The class name without its module ("SampleApp.ContactCell" → "ContactCell").
std::string_view baseName(const std::string* cls) {
  if (!cls) return {};
  std::string_view s = *cls;
  size_t dot = s.rfind('.');
  return dot == std::string_view::npos ? s : s.substr(dot + 1);
}

struct ClassRule {
  std::string_view suffix;
  const char* tag;
};

// Matched on the end of the class name, first match wins (so the more
// specific endings come first); a subclass keeps its parent's ending.
constexpr ClassRule kElementRules[] = {
    {"SecureTextField", "XCUIElementTypeSecureTextField"},
    {"SecureField", "XCUIElementTypeSecureTextField"},
    {"SearchTextField", "XCUIElementTypeSearchField"},
    {"SearchField", "XCUIElementTypeSearchField"},
    {"TextField", "XCUIElementTypeTextField"},
    {"TextView", "XCUIElementTypeTextView"},
    {"Switch", "XCUIElementTypeSwitch"},
    {"Slider", "XCUIElementTypeSlider"},
    {"Stepper", "XCUIElementTypeStepper"},
    {"SegmentedControl", "XCUIElementTypeSegmentedControl"},
    {"PageControl", "XCUIElementTypePageIndicator"},
    {"ProgressView", "XCUIElementTypeProgressIndicator"},
    {"ActivityIndicatorView", "XCUIElementTypeActivityIndicator"},
    {"DatePicker", "XCUIElementTypeDatePicker"},
    {"PickerView", "XCUIElementTypePicker"},
    {"ImageView", "XCUIElementTypeImage"},
    {"WebView", "XCUIElementTypeWebView"},
    {"MapView", "XCUIElementTypeMap"},
    {"NavigationBar", "XCUIElementTypeNavigationBar"},
    {"TabBar", "XCUIElementTypeTabBar"},
    {"Toolbar", "XCUIElementTypeToolbar"},
    {"Cell", "XCUIElementTypeCell"},
    {"Button", "XCUIElementTypeButton"},
    {"Label", "XCUIElementTypeStaticText"},
};

constexpr ClassRule kScrollRules[] = {
    {"TableView", "XCUIElementTypeTable"},
    {"CollectionView", "XCUIElementTypeCollectionView"},
};

const char* byClass(std::string_view cls, const ClassRule* begin, const ClassRule* end) {
  for (const ClassRule* r = begin; r != end; r++)
    if (cls.size() >= r->suffix.size() && cls.substr(cls.size() - r->suffix.size()) == r->suffix) return r->tag;
  return nullptr;
}

// What the page source reads of a dump node, read in one pass over its keys.
struct Fields {
  const Json* id = nullptr;
  const Json* children = nullptr;
  const std::string *cls = nullptr, *callSite = nullptr, *text = nullptr, *placeholder = nullptr, *toggle = nullptr,
                    *value = nullptr, *bounds = nullptr;
  bool tier = false, secure = false, editable = false, clickable = false, disabled = false, offScreen = false,
       covered = false;

  explicit Fields(const Json& node) {
    if (!node.is_object()) return;
    auto str = [](const Json& v) { return v.is_string() ? v.get_ptr<const std::string*>() : nullptr; };
    auto is = [](const Json& v, bool which) { return v.is_boolean() && v.get<bool>() == which; };
    using namespace std::string_view_literals;  // compared by length first
    for (auto it = node.begin(); it != node.end(); ++it) {
      const std::string_view k = it.key();
      const Json& v = it.value();
      if (k == "id"sv) id = &v;
      else if (k == "children"sv) children = &v;
      else if (k == "class"sv) cls = str(v);
      else if (k == "callSite"sv) callSite = str(v);
      else if (k == "text"sv) text = str(v);
      else if (k == "placeholder"sv) placeholder = str(v);
      else if (k == "toggle"sv) toggle = str(v);
      else if (k == "value"sv) value = str(v);
      else if (k == "bounds"sv) bounds = str(v);
      else if (k == "tier"sv) tier = true;
      else if (k == "secure"sv) secure = is(v, true);
      else if (k == "editable"sv) editable = is(v, true);
      else if (k == "clickable"sv) clickable = is(v, true);
      else if (k == "enabled"sv) disabled = is(v, false);
      else if (k == "on_screen"sv) offScreen = is(v, false);
      else if (k == "covered"sv) covered = is(v, true);
    }
  }
};

// The shapes of dump nodes: windows (and a front root inside its window) have
// neither "id" nor "callSite"; scroll containers have a "callSite" and no
// "id"; elements an "id" and a "class"; named children an "id" and no class.
enum class Shape { Window, Root, Scroll, Element, Child };

Shape shapeOf(const Fields& f) {
  if (f.id && f.id->is_number()) return f.cls ? Shape::Element : Shape::Child;
  return f.callSite ? Shape::Scroll : Shape::Root;
}

const char* tagOf(Shape shape, const Fields& f, bool hasLabel) {
  switch (shape) {
    case Shape::Window:
      return "XCUIElementTypeWindow";
    case Shape::Root:
    case Shape::Child:
      return "XCUIElementTypeOther";
    case Shape::Scroll: {
      const char* tag = byClass(baseName(f.cls), std::begin(kScrollRules), std::end(kScrollRules));
      return tag ? tag : "XCUIElementTypeScrollView";
    }
    case Shape::Element:
      break;
  }
  if (const char* tag = byClass(baseName(f.cls), std::begin(kElementRules), std::end(kElementRules))) return tag;
  // Classes that say nothing (SwiftUI's and Compose's nodes, plain views): by what the element does.
  if (f.toggle) return "XCUIElementTypeSwitch";
  if (f.secure) return "XCUIElementTypeSecureTextField";
  if (f.editable) return "XCUIElementTypeTextField";
  if (f.clickable) return "XCUIElementTypeButton";
  return hasLabel ? "XCUIElementTypeStaticText" : "XCUIElementTypeOther";
}

// The nodes of the windows to write, the front's first: "windows" holds the
// views under a presented front, then the front's tree (at "front"), then
// the overlay windows read with it.
struct WindowList {
  std::vector<const Json*> nodes;
  size_t front = 0;  // nodes[0, front) are the front and its overlays
};

WindowList windowsOf(const Json& dump) {
  WindowList list;
  const Json* windows = field(dump, "windows");
  std::vector<const Json*> all;
  if (windows && windows->is_array())
    for (const Json& w : *windows)
      if (w.is_object()) all.push_back(&w);
  // Without a front that names one of them, all of them are.
  size_t at = 0;
  if (const Json* f = field(dump, "front"); f && f->is_number_unsigned() && f->get<size_t>() < all.size())
    at = f->get<size_t>();
  list.nodes.assign(all.begin() + long(at), all.end());
  list.front = list.nodes.size();
  list.nodes.insert(list.nodes.end(), all.begin(), all.begin() + long(at));
  return list;
}

class PageWriter {
 public:
  explicit PageWriter(double scale) : scale_(scale) {}

  std::string write(const Json& dump) {
    WindowList windows = windowsOf(dump);
    buffer_.reset(xmlBufferCreate());
    if (!buffer_) return {};
    writer_ = xmlNewTextWriterMemory(buffer_.get(), 0);
    if (!writer_) return {};
    ok(xmlTextWriterSetIndent(writer_, 1));
    ok(xmlTextWriterSetIndentString(writer_, BAD_CAST "  "));
    ok(xmlTextWriterStartDocument(writer_, "1.0", "UTF-8", nullptr));
    Rect screen = windows.nodes.empty() ? Rect{} : boundsOf(Fields(*windows.nodes[0]).bounds);
    start("XCUIElementTypeApplication");
    attributes("XCUIElementTypeApplication", nullptr, nullptr, nullptr, true, true, screen, 0);
    for (size_t i = 0; i < windows.nodes.size(); i++) writeWindow(*windows.nodes[i], i, i < windows.front, screen);
    ok(xmlTextWriterEndDocument(writer_));  // closes the open elements
    xmlFreeTextWriter(writer_);              // flushes into the buffer
    writer_ = nullptr;
    if (!ok_) return {};
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_.get())), size_t(xmlBufferLength(buffer_.get())));
  }

  ~PageWriter() {
    if (writer_) xmlFreeTextWriter(writer_);
  }
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

 private:
  struct Frame {
    const Json* children;
    size_t next = 0;
    size_t written = 0;  // children written so far: the next one's "index"
    Rect clip;           // where this subtree can be seen, in pixels
    bool enabled;        // a named child is usable when its element is
  };

  void ok(int rc) { ok_ = ok_ && rc >= 0; }
  void start(const char* tag) { ok(xmlTextWriterStartElement(writer_, BAD_CAST tag)); }
  void attribute(const char* name, std::string_view value) {
    // The writer takes NUL-terminated values; cleanText left no NUL inside.
    std::string v(value);
    ok(xmlTextWriterWriteAttribute(writer_, BAD_CAST name, BAD_CAST v.c_str()));
  }

  // A name, label or value, cleaned and drawn from the page's text budget.
  void text(const char* name, const std::string* value) {
    if (!value || value->empty()) return;
    std::string v = cleanText(*value, std::min(kMaxText, kTextBudget - spent_));
    spent_ += v.size();
    if (!v.empty()) attribute(name, v);
  }

  void attributes(const char* tag, const std::string* name, const std::string* label, const std::string* value,
                  bool enabled, bool visible, const Rect& r, size_t index) {
    attribute("type", tag);
    text("name", name);
    text("label", label);
    text("value", value);
    attribute("enabled", enabled ? "true" : "false");
    attribute("visible", visible ? "true" : "false");
    attribute("x", points(r.l, scale_));
    attribute("y", points(r.t, scale_));
    attribute("width", points(r.width(), scale_));
    attribute("height", points(r.height(), scale_));
    attribute("index", std::to_string(index));
  }

  // One window and everything under it, depth first with an explicit stack.
  void writeWindow(const Json& window, size_t index, bool front, const Rect& screen) {
    if (nodes_ >= kMaxNodes) return;
    std::vector<Frame> stack;
    Rect clip = screen;
    openNode(window, Shape::Window, index, front, clip, true, stack);
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next >= f.children->size() || nodes_ >= kMaxNodes) {
        ok(xmlTextWriterEndElement(writer_));
        stack.pop_back();
        continue;
      }
      const Json& child = (*f.children)[f.next++];
      if (!child.is_object()) continue;
      size_t childIndex = f.written++;
      Rect childClip = f.clip;
      bool enabled = f.enabled;
      openNode(child, std::nullopt, childIndex, front, childClip, enabled, stack);
    }
  }

  // Writes the node's start tag and attributes (its shape that of a window when given, else read from
  // it); pushes a frame when it has children to write, else closes it at once.
  void openNode(const Json& node, std::optional<Shape> given, size_t index, bool front, const Rect& clip,
                bool parentEnabled, std::vector<Frame>& stack) {
    nodes_++;
    const Fields f(node);
    const Shape shape = given.value_or(shapeOf(f));
    const std::string* name = shape == Shape::Window || shape == Shape::Root ? nullptr : f.callSite;
    // Elements carry a "tier" only when they are affordances; scroll
    // containers and named children always are. An affordance of the front
    // carries its reachability.
    bool affordance = front && name && (shape != Shape::Element || f.tier);
    const std::string* label = f.text ? f.text : f.placeholder;  // what an empty field shows
    bool hasLabel = label && !label->empty();
    const char* tag = tagOf(shape, f, hasLabel);

    std::string value;
    if (f.toggle)
      value = *f.toggle == "on" ? "1" : "0";
    else if (f.value)
      value = *f.value;

    bool enabled = parentEnabled && !f.disabled;
    Rect r = boundsOf(f.bounds);
    bool visible;
    if (!front)
      visible = false;  // under a presented screen
    else if (affordance)
      visible = !f.offScreen && !f.covered;
    else {
      Rect seen = r.meet(clip);
      visible = seen.width() >= scale_ && seen.height() >= scale_;  // at least a point each way
    }

    start(tag);
    attributes(tag, name, label, &value, enabled, visible, r, index);
    if (stack.size() + 1 < kMaxDepth && f.children && f.children->is_array() && !f.children->empty()) {
      // Named children share their element's frame; containers cut what they hold.
      Rect inner = shape == Shape::Element || shape == Shape::Child ? clip : clip.meet(r);
      stack.push_back(Frame{f.children, 0, 0, inner, enabled});
    } else {
      ok(xmlTextWriterEndElement(writer_));
    }
  }

  struct BufferFree {
    void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
  };

  double scale_;
  std::unique_ptr<xmlBuffer, BufferFree> buffer_;
  xmlTextWriterPtr writer_ = nullptr;
  size_t nodes_ = 0;
  size_t spent_ = 0;  // text budget used
  bool ok_ = true;
};

// Why an expression is refused before libxml2 sees it, or none.
std::optional<std::string> refuseExpression(const std::string& e) {
  if (e.size() > kMaxExpression)
    return "the expression is " + std::to_string(e.size()) + " bytes long, more than " + std::to_string(kMaxExpression);
  if (e.find('\0') != std::string::npos) return "the expression holds a NUL character";
  // libxml2 compiles and evaluates nested brackets by recursion.
  int depth = 0;
  char quote = 0;
  for (char c : e) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[') {
      if (++depth > kMaxExpressionNesting)
        return "the expression nests brackets deeper than " + std::to_string(kMaxExpressionNesting);
    } else if (c == ')' || c == ']') {
      depth--;
    }
  }
  return std::nullopt;
}

// libxml2 hands a context's error handler the error's code, not its text.
const char* xpathMessage(int code) {
  switch (code - XML_XPATH_EXPRESSION_OK + XPATH_EXPRESSION_OK) {
    case XPATH_NUMBER_ERROR: return "a number is malformed";
    case XPATH_UNFINISHED_LITERAL_ERROR: return "a string literal is not closed";
    case XPATH_START_LITERAL_ERROR: return "a string literal was expected";
    case XPATH_VARIABLE_REF_ERROR: return "a variable reference is malformed";
    case XPATH_UNDEF_VARIABLE_ERROR: return "a variable is not defined";
    case XPATH_INVALID_PREDICATE_ERROR: return "a predicate is invalid";
    case XPATH_EXPR_ERROR: return "the expression is invalid";
    case XPATH_UNCLOSED_ERROR: return "a bracket or parenthesis is not closed";
    case XPATH_UNKNOWN_FUNC_ERROR: return "a function is unknown";
    case XPATH_INVALID_OPERAND: return "an operand is invalid";
    case XPATH_INVALID_TYPE: return "a value has the wrong type";
    case XPATH_INVALID_ARITY: return "a function has the wrong number of arguments";
    case XPATH_UNDEF_PREFIX_ERROR: return "a namespace prefix is not defined";
    case XPATH_ENCODING_ERROR: return "the expression is not valid UTF-8";
    case XPATH_INVALID_CHAR_ERROR: return "the expression holds an invalid character";
    case XPATH_OP_LIMIT_EXCEEDED: return "the expression takes too many steps to evaluate";
    case XPATH_RECURSION_LIMIT_EXCEEDED: return "the expression nests too deeply";
    case XPATH_MEMORY_ERROR: return "the engine ran out of memory";
    default: return "the expression is invalid";
  }
}

struct XPathError {
  int code = 0;  // the first error's
  int offset = -1;
};

void onXPathError(void* data, xmlErrorPtr error) {
  auto* e = static_cast<XPathError*>(data);
  if (e->code != 0 || !error) return;
  e->code = error->code;
  e->offset = error->int1;
}

void silently(void*, const char*, ...) {}

// libxml2 also prints some evaluation errors through its generic handler
// (kept per thread); this thread's is silenced while an expression runs.
class QuietGenericErrors {
 public:
  QuietGenericErrors() : old_(xmlGenericError), oldContext_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, silently);
  }
  ~QuietGenericErrors() { xmlSetGenericErrorFunc(oldContext_, old_); }
  QuietGenericErrors(const QuietGenericErrors&) = delete;
  QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc old_;
  void* oldContext_;
};

// concat() in one pass. libxml2's own appends each argument to a copy of
// all the others, which costs the square of the result's length: a few
// hundred long labels in one call took it tens of seconds.
void concatFunction(xmlXPathParserContextPtr ctxt, int nargs) {
  if (nargs < 2) {
    xmlXPathErr(ctxt, XPATH_INVALID_ARITY);
    return;
  }
  std::vector<xmlChar*> parts;
  std::string joined;
  bool ok = true;
  try {
    parts.assign(size_t(nargs), nullptr);
    for (size_t i = parts.size(); ok && i-- > 0;) {  // the last argument is on top
      parts[i] = xmlXPathPopString(ctxt);
      ok = parts[i] && !xmlXPathCheckError(ctxt);
    }
    if (ok)
      for (const xmlChar* p : parts) joined += reinterpret_cast<const char*>(p);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  for (xmlChar* p : parts) xmlFree(p);
  xmlXPathObjectPtr result = ok ? xmlXPathNewString(BAD_CAST joined.c_str()) : nullptr;
  if (!result || valuePush(ctxt, result) < 0) {
    if (result) xmlXPathFreeObject(result);
    if (!xmlXPathCheckError(ctxt)) xmlXPathErr(ctxt, XPATH_MEMORY_ERROR);
  }
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ContextFree {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct CompFree {
  void operator()(xmlXPathCompExpr* c) const { xmlXPathFreeCompExpr(c); }
};
struct ObjectFree {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};

}  // namespace

std::string QBWDPageSource(const nlohmann::json& dump, double scale) {
  initLibxml();
  if (!std::isfinite(scale) || scale < 0.01 || scale > 100) scale = 1;
  return PageWriter(scale).write(dump);
}

QBWDXPathResult QBWDXPath(const std::string& pageSource, const std::string& expression) {
  initLibxml();
  QBWDXPathResult result;
  if (auto why = refuseExpression(expression)) {
    result.invalid = std::move(why);
    return result;
  }
  // Our pages hold no DOCTYPE, entity, comment or CDATA; anything with "<!"
  // is no page of ours and is not parsed at all. The parser options keep the
  // network off and leave entities unexpanded and DTDs unloaded besides.
  if (pageSource.find("<!") != std::string::npos || pageSource.size() > size_t(INT32_MAX)) return result;
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(pageSource.data(), int(pageSource.size()), nullptr, "UTF-8",
                                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return result;
  long elements = xmlXPathOrderDocElems(doc.get());  // also numbers them, for sorting results
  std::unique_ptr<xmlXPathContext, ContextFree> ctx(xmlXPathNewContext(doc.get()));
  if (!ctx) return result;
  QuietGenericErrors quiet;
  XPathError error;
  ctx->error = onXPathError;
  ctx->userData = &error;
  ctx->opLimit = (unsigned long)std::clamp(kXPathWork / double(std::max(elements, 1L)), 1.0, double(kXPathOpLimit));
  ctx->opCount = 0;
  if (xmlXPathRegisterFunc(ctx.get(), BAD_CAST "concat", nullptr) != 0 ||
      xmlXPathRegisterFunc(ctx.get(), BAD_CAST "concat", concatFunction) != 0)
    return result;
  std::unique_ptr<xmlXPathCompExpr, CompFree> comp(xmlXPathCtxtCompile(ctx.get(), BAD_CAST expression.c_str()));
  if (!comp) {
    std::string message = xpathMessage(error.code);
    if (error.code != 0 && error.offset >= 0) message += " (at offset " + std::to_string(error.offset) + ")";
    result.invalid = message;
    return result;
  }
  std::unique_ptr<xmlXPathObject, ObjectFree> found(xmlXPathCompiledEval(comp.get(), ctx.get()));
  if (!found) {
    result.invalid = xpathMessage(error.code);
    return result;
  }
  if (found->type != XPATH_NODESET || !found->nodesetval) return result;
  xmlXPathNodeSetSort(found->nodesetval);
  for (int i = 0; i < found->nodesetval->nodeNr; i++) {
    xmlNodePtr node = found->nodesetval->nodeTab[i];
    if (!node || node->type != XML_ELEMENT_NODE) continue;
    xmlChar* name = xmlGetNoNsProp(node, BAD_CAST "name");
    if (!name) continue;
    result.ids.emplace_back(reinterpret_cast<const char*>(name));
    xmlFree(name);
  }
  return result;
}

std::string QBWDXPathLiteral(const std::string& text) {
  if (text.find('\'') == std::string::npos) return "'" + text + "'";
  if (text.find('"') == std::string::npos) return "\"" + text + "\"";
  std::string out = "concat(";
  size_t at = 0;
  for (size_t quote; (quote = text.find('\'', at)) != std::string::npos; at = quote + 1)
    out += "'" + text.substr(at, quote - at) + "', \"'\", ";
  return out + "'" + text.substr(at) + "')";
}
