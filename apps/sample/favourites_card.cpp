// The Favourites tab's summary card, drawn by SwiftUI itself below the rows:
// a rounded, clipped card with its outline stroked over it, a star image
// with a count badge nudged onto its corner (an offset: drawn there, laid
// out beside it), a title, a faded caption, a motto in a custom font with
// its line spacing, a draft note kept in the layout at zero opacity, and a
// line with an inline link.
#include "sample.h"
#include "sim/swiftui_drawing.h"

namespace sample {

namespace sui = sim::swiftui;
using Kind = sui::Drawn::Kind;

sui::Drawn favouritesCard() {
  sui::Drawn card;
  card.kind = Kind::shape;
  card.type = "ModifiedContent<VStack<TupleView>, _ClipEffect<RoundedRectangle>>";
  card.frame = {{16, 404}, {358, 200}};
  card.fill = sui::Colour{0.96, 0.96, 0.98, 1};
  card.border = sui::Colour{0.78, 0.78, 0.8, 1};
  card.borderWidth = 1;
  card.stroke = sui::Drawn::Stroke::centred;
  card.cornerRadius = 12;
  card.clip = true;

  sui::Drawn star;
  star.kind = Kind::image;
  star.frame = {{16, 16}, {28, 28}};
  star.label = "Favourite";
  star.identifier = "favourites.card.star";
  card.children.push_back(star);

  sui::Drawn badge = sui::drawnText("3", {{44, 16}, {40, 0}}, "favourites.card.badge");
  badge.style.textStyle = "UICTFontTextStyleCaption2";
  badge.style.size = 11;
  badge.style.foreground = {1, 0.23, 0.19, 1};
  badge.offset = {-10, -6};
  card.children.push_back(badge);

  sui::Drawn title = sui::drawnText("Your favourites", {{56, 16}, {280, 0}}, "favourites.card.title");
  title.style.fontName = ".SFUI-Semibold";
  title.style.size = 20;
  card.children.push_back(title);

  sui::Drawn caption = sui::drawnText("Updated just now", {{16, 60}, {320, 0}}, "favourites.card.caption");
  caption.style.textStyle = "UICTFontTextStyleFootnote";
  caption.style.size = 13;
  caption.style.foreground = {0.24, 0.24, 0.26, 0.6};
  caption.opacity = 0.5;
  card.children.push_back(caption);

  sui::Drawn motto = sui::drawnText("Ada & Grace, pioneers since 1843", {{16, 92}, {320, 0}}, "favourites.card.motto");
  motto.style.fontName = "DejaVuSerif";
  motto.style.size = 15;
  motto.style.kerning = 0.5;
  motto.style.lineSpacing = 4;
  motto.style.foreground = {0.1, 0.2, 0.45, 1};
  card.children.push_back(motto);

  sui::Drawn draft;
  draft.kind = Kind::stack;
  draft.frame = {{16, 132}, {320, 40}};
  draft.opacity = 0;
  draft.children.push_back(sui::drawnText("Draft: 3 unsent notes", {{0, 0}, {320, 0}}, "favourites.card.draft"));
  card.children.push_back(draft);

  // An inline link, reached through the text's links rotor.
  sui::Drawn more = sui::drawnText("More at example.org", {{16, 172}, {320, 0}}, "favourites.card.more");
  more.style.textStyle = "UICTFontTextStyleFootnote";
  more.style.size = 13;
  more.spans.push_back({8, 11, std::nullopt, std::nullopt, std::string("https://example.org/quobel")});
  card.children.push_back(more);

  return card;
}

}  // namespace sample
