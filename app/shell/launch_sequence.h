// The launch steps, in their fixed order, run once after the composition root has built every
// service and before the user can do anything. Each step runs whether or not the previous one did
// anything; the steps that can fail report inside themselves.
#pragma once

namespace orvel::shell {

class LaunchActions {
public:
    virtual ~LaunchActions() = default;
    virtual void registerDefaults() = 0;
    // Automatic update checks from the stored consent; the consent question without holding the launch.
    virtual void runUpdateConsentAtLaunch() = 0;
    virtual void applyInterfaceLanguage() = 0;
    virtual void applyPresentationPolicy() = 0;
    virtual void watchStage() = 0;
    virtual void trapTerminationSignals() = 0;
    virtual void startController() = 0;
    virtual void startDoubleTaps() = 0;
    virtual void startEscapeMonitor() = 0;
    virtual void restartUserInputMonitor() = 0;
    virtual void runInstallLocationCheckIfDue() = 0;
    virtual void askAboutTheBacklogIfThereIsOne() = 0;
    virtual void recoverUnfinishedDictations() = 0;
    // The audio import a quit cut short, offered again (a question of its own).
    virtual void offerInterruptedImport() = 0;
};

struct LaunchSequence {
    static void run(LaunchActions& actions);
};

}  // namespace orvel::shell
