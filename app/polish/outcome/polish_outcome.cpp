/*
 * Turns an outcome's kind into a fixed word, with "skipped" also covering values outside the enum.
 */
#include "app/polish/outcome/polish_outcome.h"

namespace orvel::polish {

const char* PolishOutcome::kindName(Kind kind) {
    switch (kind) {
        case Kind::accepted: return "accepted";
        case Kind::rejected: return "rejected";
        case Kind::skipped: return "skipped";
    }
    return "skipped";
}

}  // namespace orvel::polish
