/*
 * Recognises a clipboard holding one plain-text delivery tagged with the given source ID, as
 * opposed to a deliberate copy.
 */
#include "app/delivery/internal/orvel_board_ownership.h"

namespace orvel::delivery {

bool OrvelBoardOwnership::holdsOrvelDelivery(const Pasteboard& board, const std::optional<std::string>& sourceID) {
    if (!sourceID || sourceID->empty()) return false;
    const auto items = board.items();
    // No items, or several side by side, is answered with no.
    if (!items || items->size() != 1) return false;
    const PasteboardItem& item = items->front();
    if (item.string(sourceType) != *sourceID) return false;
    if (item.hasType(deliberateCopyType)) return false;
    return item.string(PasteboardType::kPlainText).has_value();
}

}  // namespace orvel::delivery
