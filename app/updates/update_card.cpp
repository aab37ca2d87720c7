// Placement and texts of the update card; see update_card.h.
#include "app/updates/update_card.h"

#include <algorithm>

namespace orvel::updates {

UpdateCardLayout::Point UpdateCardLayout::floatingOrigin(const ScreenRect& v, double pill,
                                                         const std::optional<ScreenRect>& field) {
    const Point fallback{v.midX() - kWidth / 2, v.y + kBottomMargin + std::max(pill, 0.0) + kGap};
    if (!field || field->width <= 0 || field->height <= 0 || !field->intersects(v)) return fallback;
    const ScreenRect card{fallback.x, fallback.y, kWidth, kHeight};
    if (!card.intersects(*field)) return fallback;
    const double x = std::min(std::max(v.maxX() - kWidth, v.x), std::max(field->midX() - kWidth / 2, v.x));
    const double above = field->maxY() + kGap;
    if (v.maxY() >= above + kHeight) return {x, above};
    const double below = field->y - kGap - kHeight;
    if (below >= v.y) return {x, below};
    return fallback;
}

namespace {
std::string fill(std::string format, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (const std::string& token : {"%" + std::to_string(i + 1) + "$@", std::string("%@")}) {
            auto at = format.find(token);
            if (at != std::string::npos) {
                format.replace(at, token.size(), values[i]);
                break;
            }
        }
    }
    return format;
}
}  // namespace

UpdateCardText::Body UpdateCardText::body(const std::optional<UpdateProgressModel::Card>& card) {
    using K = UpdateProgressModel::CardKind;
    if (!card) return {};
    switch (card->kind) {
        case K::available:
        case K::downloading:
        case K::preparing:
            return {fill("Orvel %1$@ is available, you are using %2$@.", {card->newVersion, card->currentVersion}),
                    "Orvel relaunches automatically when the update is done."};
        case K::awaitingRelaunch:
            return {fill("Orvel %@ is downloaded.", {card->newVersion}),
                    "It relaunches automatically once you are done with this dictation."};
        case K::restarting:
            return {fill("Relaunching with Orvel %@…", {card->newVersion}), ""};
    }
    return {};
}

std::vector<UpdateCardText::ButtonItem> UpdateCardText::buttons(const std::optional<UpdateProgressModel::Card>& card) {
    using K = UpdateProgressModel::CardKind;
    if (!card || card->kind == K::restarting) return {};
    if (card->kind == K::available)
        return {{Button::skip, "Skip This Version"}, {Button::later, "Later"}, {Button::install, "Update and Relaunch"}};
    return {{Button::cancel, "Cancel"}};
}

std::optional<UpdateCardText::Button> UpdateCardText::closeButton(const std::optional<UpdateProgressModel::Card>& card) {
    for (const auto& item : buttons(card))
        if (item.button == Button::later || item.button == Button::cancel) return item.button;
    return std::nullopt;
}

}  // namespace orvel::updates
