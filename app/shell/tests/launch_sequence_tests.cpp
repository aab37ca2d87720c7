// The launch steps' order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/launch_sequence.h"

namespace orvel::shell {
namespace {

class RecordingLaunch final : public LaunchActions {
public:
    void registerDefaults() override { steps.push_back("registerDefaults"); }
    void runUpdateConsentAtLaunch() override { steps.push_back("runUpdateConsentAtLaunch"); }
    void applyInterfaceLanguage() override { steps.push_back("applyInterfaceLanguage"); }
    void applyPresentationPolicy() override { steps.push_back("applyPresentationPolicy"); }
    void watchStage() override { steps.push_back("watchStage"); }
    void trapTerminationSignals() override { steps.push_back("trapTerminationSignals"); }
    void startController() override { steps.push_back("startController"); }
    void startDoubleTaps() override { steps.push_back("startDoubleTaps"); }
    void startEscapeMonitor() override { steps.push_back("startEscapeMonitor"); }
    void restartUserInputMonitor() override { steps.push_back("restartUserInputMonitor"); }
    void runInstallLocationCheckIfDue() override { steps.push_back("runInstallLocationCheckIfDue"); }
    void askAboutTheBacklogIfThereIsOne() override { steps.push_back("askAboutTheBacklogIfThereIsOne"); }
    void recoverUnfinishedDictations() override { steps.push_back("recoverUnfinishedDictations"); }
    void offerInterruptedImport() override { steps.push_back("offerInterruptedImport"); }
    std::vector<std::string> steps;
};

TEST(LaunchSequenceTest, StepsRunOnceInOrder) {
    RecordingLaunch launch;
    LaunchSequence::run(launch);
    // Defaults before anything reads them (the update consent reads them next); signals trapped
    // before the engine can start; the recovery (bringing spare copies home) after the controller
    // and before any question, which holds the launch until it is answered; the interrupted import,
    // the user's own work, asked about before the application's questions.
    EXPECT_EQ(launch.steps,
              (std::vector<std::string>{
                  "registerDefaults", "runUpdateConsentAtLaunch", "applyInterfaceLanguage", "applyPresentationPolicy",
                  "watchStage", "trapTerminationSignals", "startController", "startDoubleTaps", "startEscapeMonitor",
                  "restartUserInputMonitor", "recoverUnfinishedDictations", "offerInterruptedImport",
                  "runInstallLocationCheckIfDue", "askAboutTheBacklogIfThereIsOne"}));
}

}  // namespace
}  // namespace orvel::shell
