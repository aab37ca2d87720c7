// A switch that misses a kind added to its enumeration: a warning, which the suite's build refuses.
enum class Outcome { delivered, skipped, retried };

const char* describe(Outcome outcome) {
    switch (outcome) {
        case Outcome::delivered: return "delivered";
        case Outcome::skipped: return "skipped";
    }
    return "";
}
