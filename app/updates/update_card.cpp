// Placement and texts of the update card; see update_card.h.
#include "app/updates/update_card.h"
#include "app/text/interface_text.h"

#include <algorithm>

namespace orvel::updates {

// Works out where the floating update card sits and which texts and buttons it shows, from the
// arguments alone. Placement starts at a spot centred above the pill and moves only when that spot
// would cover the field: above the field if there is room, else below it, else back to the start.
// Both rectangles must share one coordinate system with y growing upward. The close action is
// taken from the button row, so closing can only answer something the card offers.
UpdateCardLayout::Point UpdateCardLayout::floatingOrigin(const ScreenRect& v, double pill,
                                                         const std::optional<ScreenRect>& field) {
    const Point fallback{v.midX() - kWidth / 2, v.y + kBottomMargin + std::max(pill, 0.0) + kGap};
    if (!field || field->width <= 0 || field->height <= 0 || !field->intersects(v)) return fallback;
    const ScreenRect card{fallback.x, fallback.y, kWidth, kHeight};
    if (!card.intersects(*field)) return fallback;
    // Centred on the field but kept on the screen: in a frame from 0 to 1440, a field centred at
    // 1400 gives 1190, cut to 1020. If the frame is narrower than the card, the left edge wins.
    const double x = std::min(std::max(v.maxX() - kWidth, v.x), std::max(field->midX() - kWidth / 2, v.x));
    const double above = field->maxY() + kGap;
    if (v.maxY() >= above + kHeight) return {x, above};
    const double below = field->y - kGap - kHeight;
    if (below >= v.y) return {x, below};
    // A tall field can leave no room: in a frame 0 to 900 high, a field from 100 to 720 needs 902
    // above and -82 below.
    return fallback;
}

UpdateCardText::Body UpdateCardText::body(const std::optional<UpdateProgressModel::Card>& card) {
    using K = UpdateProgressModel::CardKind;
    if (!card) return {};
    switch (card->kind) {
        case K::available:
        case K::downloading:
        case K::preparing:
            return {text::fill(text::tx("Orvel {0} is available, you are using {1}."),
                               {card->newVersion, card->currentVersion}),
                    text::tx("Orvel relaunches automatically when the update is done.")};
        case K::awaitingRelaunch:
            return {text::fill(text::tx("Orvel {0} is downloaded."), {card->newVersion}),
                    text::tx("It relaunches automatically once you are done with this dictation.")};
        case K::restarting: return {text::fill(text::tx("Relaunching with Orvel {0}…"), {card->newVersion}), ""};
    }
    return {};
}

std::vector<UpdateCardText::ButtonItem> UpdateCardText::buttons(const std::optional<UpdateProgressModel::Card>& card) {
    using K = UpdateProgressModel::CardKind;
    if (!card || card->kind == K::restarting) return {};
    if (card->kind == K::available)
        return {{Button::skip, text::tx("Skip This Version")},
                {Button::later, text::tx("Later")},
                {Button::install, text::tx("Update and Relaunch")}};
    return {{Button::cancel, text::tx("Cancel")}};
}

std::optional<UpdateCardText::Button> UpdateCardText::closeButton(
    const std::optional<UpdateProgressModel::Card>& card) {
    for (const auto& item : buttons(card))
        if (item.button == Button::later || item.button == Button::cancel) return item.button;
    return std::nullopt;
}

}  // namespace orvel::updates
