// The page source, the element commands that read an element's node in it (so that an attribute, the
// text and XPath agree), typing that appends to a field's value, and the screenshots.
#include "webdriver/source.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "measure-picture/picture.h"
#include "webdriver/calls.h"
#include "webdriver/commands.h"
#include "webdriver/page_source.h"
#include "webdriver/session.h"

namespace {

using J = nlohmann::json;

// Seconds for the agent's "measure", more than the 30 that send allows by default.
constexpr double kMeasureWait = 45;

// Three bytes make 24 bits, written as four digits of 6 bits: "Man" gives "TWFu".
std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact length, padding included: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The step through unsigned char matters: a byte from 0x80 up could otherwise be negative and
    // spill ones over its neighbours' bits.
    unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) |
                 (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // One or two bytes are left over. The missing ones count as zero bits and = fills the group: "M"
  // gives "TQ==", "Ma" gives "TWE=".
  if (i < bytes.size()) {
    unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The element node of a reference in the page source now: stale when the source no longer has it.
struct Described {
  // Kept beside the node because typing addresses the element by this id.
  std::string agentId;
  QBWDSourceNode node;
};

// The common start of the element commands that read the source. The reference is resolved first,
// so a bad one fails before the source is asked for. The source is read anew on each call, so an
// answer reflects the app as it is now.
std::variant<Described, QBWDError> describe(QBWDCall& call) {
  if (call.params.empty()) return QBWDInvalidArgument("the path names no element");
  auto id = QBWDAgentIdOf(call.session, call.params[0]);
  if (auto* error = std::get_if<QBWDError>(&id)) return *error;
  auto source = QBWDReadSource(call.session);
  if (auto* error = std::get_if<QBWDError>(&source)) return *error;
  const std::string& agentId = std::get<std::string>(id);
  auto node = QBWDSourceNodeOf(std::get<std::string>(source), agentId);
  if (!node) return QBWDStale(agentId);
  return Described{agentId, std::move(*node)};
}

// A missing attribute and an empty one look the same here; QBWDElementAttribute, which must tell
// them apart, searches the map itself.
std::string attribute(const QBWDSourceNode& node, const std::string& name) {
  auto it = node.attributes.find(name);
  return it == node.attributes.end() ? std::string() : it->second;
}

// The UTF-8 code points of text.
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the length, and each later byte adds 6 bits: E2 82 AC
    // becomes 0x20AC. A byte that cannot start a sequence counts as a code point of its own, so
    // the loop always moves on.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// The reverse of codePoints: 0xE9 is below 0x800 and becomes the two bytes C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Commands of different sessions may parse at the same time; call_once makes them wait until the
// library is set up.
void initXml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

// Nothing is cached: each call is a round trip to the agent, whose error is passed on as it came.
std::variant<std::string, QBWDError> QBWDReadSource(QBWDSession& session) {
  // The dump says what each element holds and, with reach, whether a person
  // could reach it (on screen and uncovered), which "visible" says.
  auto dump = QBWDAsk(session, "dump reach", QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&dump)) return *error;
  return QBWDPageSource(std::get<J>(dump), session.device().scale);
}

// None stands both for a source that does not parse and for an id that is not in it; describe
// reports either as stale. The result holds copies only, so it outlives the document freed at the
// end.
std::optional<QBWDSourceNode> QBWDSourceNodeOf(const std::string& pageSource, const std::string& agentId) {
  initXml();
  xmlDocPtr doc = xmlReadMemory(pageSource.data(), static_cast<int>(pageSource.size()), "source.xml", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return std::nullopt;
  std::optional<QBWDSourceNode> found;
  // Depth first, in document order, with an explicit stack.
  std::vector<xmlNodePtr> stack;
  if (xmlNodePtr root = xmlDocGetRootElement(doc)) stack.push_back(root);
  while (!stack.empty() && !found) {
    xmlNodePtr n = stack.back();
    stack.pop_back();
    // Text between the tags is on the stack as well and is dropped here.
    if (n->type != XML_ELEMENT_NODE) continue;
    // The agent id is looked for in the "name" attribute. libxml2 returns a copy, which must be
    // freed on a hit and on a miss alike; an element without the attribute gives null and never
    // matches.
    xmlChar* name = xmlGetProp(n, reinterpret_cast<const xmlChar*>("name"));
    bool hit = name && agentId == reinterpret_cast<const char*>(name);
    xmlFree(name);
    if (hit) {
      QBWDSourceNode node;
      node.tag = reinterpret_cast<const char*>(n->name);
      for (xmlAttrPtr a = n->properties; a; a = a->next) {
        // An empty attribute can come back as null; it is stored as an empty string, so it still
        // counts as present.
        xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
        node.attributes[reinterpret_cast<const char*>(a->name)] = v ? reinterpret_cast<const char*>(v) : "";
        xmlFree(v);
      }
      found = std::move(node);
      // Leaves the loop only, so that the document is still freed below.
      break;
    }
    std::vector<xmlNodePtr> children;
    for (xmlNodePtr c = n->children; c; c = c->next) children.push_back(c);
    // Pushed last to first, so that the first child is popped next: a, b, c go on as c, b, a. With
    // the same name twice, the earlier element in the document wins.
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back(*c);
  }
  xmlFreeDoc(doc);
  return found;
}

QBWDResult QBWDSource(QBWDCall& call) {
  auto source = QBWDReadSource(call.session);
  if (auto* error = std::get_if<QBWDError>(&source)) return *error;
  return J(std::get<std::string>(source));
}

// A field with content gives its value; with the value empty or absent, the label is the text.
QBWDResult QBWDElementText(QBWDCall& call) {
  auto d = describe(call);
  if (auto* error = std::get_if<QBWDError>(&d)) return *error;
  const QBWDSourceNode& n = std::get<Described>(d).node;
  std::string value = attribute(n, "value");
  return J(value.empty() ? attribute(n, "label") : value);
}

QBWDResult QBWDElementName(QBWDCall& call) {
  auto d = describe(call);
  if (auto* error = std::get_if<QBWDError>(&d)) return *error;
  return J(std::get<Described>(d).node.tag);
}

// An absent attribute gives null and an empty one gives "". The name is checked before describe,
// so a short path costs no round trip.
QBWDResult QBWDElementAttribute(QBWDCall& call) {
  if (call.params.size() < 2) return QBWDInvalidArgument("the path names no attribute");
  auto d = describe(call);
  if (auto* error = std::get_if<QBWDError>(&d)) return *error;
  const auto& attributes = std::get<Described>(d).node.attributes;
  auto it = attributes.find(call.params[1]);
  return it == attributes.end() ? J(nullptr) : J(it->second);
}

// Properties and attributes are one thing here: both are the attributes in the page source.
QBWDResult QBWDElementProperty(QBWDCall& call) { return QBWDElementAttribute(call); }

// Only the exact text "true" counts, so an element without the attribute is reported as not
// displayed.
QBWDResult QBWDElementDisplayed(QBWDCall& call) {
  auto d = describe(call);
  if (auto* error = std::get_if<QBWDError>(&d)) return *error;
  return J(attribute(std::get<Described>(d).node, "visible") == "true");
}

// Without a label this gives an empty string, where asking for the attribute would give null.
QBWDResult QBWDElementLabel(QBWDCall& call) {
  auto d = describe(call);
  if (auto* error = std::get_if<QBWDError>(&d)) return *error;
  return J(attribute(std::get<Described>(d).node, "label"));
}

QBWDResult QBWDElementRole(QBWDCall& call) { return QBWDElementName(call); }

QBWDResult QBWDElementSendKeys(QBWDCall& call) {
  std::string typed;
  // "text" wins when both forms are present; otherwise the strings of "value" are joined, so ["a",
  // "b"] types "ab".
  if (auto text = call.body.find("text"); text != call.body.end() && text->is_string()) {
    typed = text->get<std::string>();
  } else if (auto value = call.body.find("value"); value != call.body.end() && value->is_array()) {
    for (const J& part : *value) {
      if (!part.is_string()) return QBWDInvalidArgument("\"value\" must be a list of strings");
      typed += part.get<std::string>();
    }
  } else {
    return QBWDInvalidArgument("typing needs {\"text\": \"…\"}");
  }
  auto d = describe(call);
  if (auto* error = std::get_if<QBWDError>(&d)) return *error;
  const Described& element = std::get<Described>(d);
  // The field's value with the keys applied: text appends, Backspace takes the last character back,
  // Return and Enter end the typing as a person's Done key does.
  std::vector<char32_t> content = codePoints(attribute(element.node, "value"));
  // Only noted while the keys are applied: characters after a Return are still added, and the
  // keyboard is hidden once at the end.
  bool done = false;
  for (char32_t cp : codePoints(typed)) {
    // Works on the old value as well as on the new keys: with "abc" in the field, Backspace and
    // "d" make "abd". On an empty value it does nothing.
    if (cp == 0xE003) {
      if (!content.empty()) content.pop_back();
    } else if (cp == 0xE006 || cp == 0xE007 || cp == '\n') {
      done = true;
    } else if (cp == 0xE000 || cp == 0xE008 || cp == 0xE009 || cp == 0xE00A || cp == 0xE03D || cp == '\r') {
      // modifiers and their release: nothing to type
    } else if (cp >= 0xE000 && cp <= 0xF8FF) {
      // The other keys of this range are refused before anything is sent, so the field keeps its
      // value even when ordinary text came first.
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
      return QBWDUnsupported(std::string("the key ") + name +
                             " is not typed: text, Backspace, Return and Enter are, and the modifiers are passed over");
    } else {
      content.push_back(cp);
    }
  }
  std::string text;
  for (char32_t cp : content) appendUtf8(text, cp);
  // The line carries the whole new value, not just the added keys, and ends after the id when
  // nothing is left. Typed line breaks were consumed above and cannot split it.
  auto result = QBWDAsk(call.session, "type id=" + element.agentId + (text.empty() ? "" : " " + text), QBWDAsked::element);
  if (auto* error = std::get_if<QBWDError>(&result)) return *error;
  if (done) {
    // An error that begins with "nothing has the focus" is accepted, since there is then no
    // keyboard to hide; any other is returned, although the text has been typed by then.
    auto hidden = QBWDAsk(call.session, "keyboard hide", QBWDAsked::other);
    if (auto* error = std::get_if<QBWDError>(&hidden); error && error->message.rfind("nothing has the focus", 0) != 0)
      return *error;
  }
  return J(nullptr);
}

// The agent sends a measure as JSON and the picture is drawn from it on this side. A failed
// request keeps its message but takes the error code for screenshots.
QBWDResult QBWDScreenshot(QBWDCall& call) {
  auto measure = QBWDAsk(call.session, "measure", QBWDAsked::other, kMeasureWait);
  if (auto* error = std::get_if<QBWDError>(&measure)) return QBWDError{"unable to capture screen", error->message};
  std::string png = QBMeasurePicturePng(std::get<J>(measure));
  if (png.empty()) return QBWDError{"unable to capture screen", "the screen's measure could not be drawn"};
  return J(base64(png));
}

QBWDResult QBWDElementScreenshot(QBWDCall& call) {
  if (call.params.empty()) return QBWDInvalidArgument("the path names no element");
  auto found = QBWDNodeOfReference(call.session, call.params[0]);
  if (auto* error = std::get_if<QBWDError>(&found)) return *error;
  // A copy of the bounds, taken before the screen is measured. An error in finding the element is
  // returned unchanged, unlike one from the measure.
  const QBWDRect r = std::get<QBWDElementNode>(found).node().bounds;
  auto measure = QBWDAsk(call.session, "measure", QBWDAsked::other, kMeasureWait);
  if (auto* error = std::get_if<QBWDError>(&measure)) return QBWDError{"unable to capture screen", error->message};
  // The crop takes two corners, not a size: x 10 and width 100 give 10 to 110. An empty picture
  // means that no part of the element could be drawn.
  std::string png = QBMeasurePicturePngCrop(std::get<J>(measure), r.x, r.y, r.x + r.width, r.y + r.height);
  if (png.empty()) return QBWDError{"unable to capture screen", "the element has no part on the screen to draw"};
  return J(base64(png));
}
