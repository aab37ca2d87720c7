// Brings stored rule triggers into their normal form (one blank between Han or kana and Latin
// letters). The launch runs it behind the write gate and a verified backup; whatever stops it is
// tried again at the next launch.
#pragma once

#include <functional>
#include <string>

#include "app/dictionary/dictionary_store.h"
#include "app/dictionary/dictionary_store_backup.h"

namespace orvel::dictionary {

struct RewriteTriggerNormalForm {
    // Rules whose trigger differs from its normal form; a failed fetch counts 0.
    static int pendingCount(const DictionaryStore& store);
    // Rewrites every pending trigger in one transaction; 0 when nothing was pending or the fetch or save failed.
    static int run(DictionaryStore& store);
    // The launch-time sequence: count, gate, backup, rewrite, and the delivery-log line
    // "dictionary: rewrite-trigger normalisation rewrote N rule(s)". Answers the rewritten count.
    static int runAtLaunch(DictionaryStore& store, DictionaryWriteGate& gate,
                           const std::function<void(const std::string&)>& deliveryLog);
};

}  // namespace orvel::dictionary
