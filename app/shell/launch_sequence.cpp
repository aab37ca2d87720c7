#include "app/shell/launch_sequence.h"

namespace orvel::shell {

void LaunchSequence::run(LaunchActions& actions) {
    // Defaults first: everything after may read the registered values. The signal traps come
    // before the controller starts the engine, so no signal can leave an engine behind. The
    // questions and the recovery come last; the recovery waits for the controller's engine check.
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
    actions.runInstallLocationCheckIfDue();
    actions.askAboutTheBacklogIfThereIsOne();
    actions.recoverUnfinishedDictations();
}

}  // namespace orvel::shell
