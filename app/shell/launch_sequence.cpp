#include "app/shell/launch_sequence.h"

namespace orvel::shell {

void LaunchSequence::run(LaunchActions& actions) {
    // Defaults first: everything after may read the registered values. The signal traps come
    // before the controller starts the engine, so no signal can leave an engine behind. The
    // recovery starts before any launch question: a question waits for its answer (a modal dialog),
    // and a spare copy in the runtime folder, which logout empties, must be home by then. It waits
    // for the controller's engine check itself.
    actions.registerDefaults();
    actions.runUpdateConsentAtLaunch();
    // The interface language before anything formats or shows text.
    actions.applyInterfaceLanguage();
    actions.applyPresentationPolicy();
    actions.watchStage();
    actions.trapTerminationSignals();
    actions.startController();
    // The double taps and Escape act on the controller, so they start once it runs.
    actions.startDoubleTaps();
    actions.startEscapeMonitor();
    actions.restartUserInputMonitor();
    actions.recoverUnfinishedDictations();
    // The user's own unfinished work is asked about before the application's questions.
    actions.offerInterruptedImport();
    actions.runInstallLocationCheckIfDue();
    actions.askAboutTheBacklogIfThereIsOne();
}

}  // namespace orvel::shell
