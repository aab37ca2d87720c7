// Runs the main executor's tasks on the Qt event loop's thread: a posted task wakes the loop at
// once, a delayed one arms a single timer for its deadline. Nothing polls while idle.
#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

#include "app/runtime/executor.h"

namespace orvel::runtime {

class QtMainLoopBridge final : public QObject {
public:
    explicit QtMainLoopBridge(std::shared_ptr<runtime::MainLoop> loop);
    ~QtMainLoopBridge() override;

private:
    void pump();
    void scheduleNext();
    std::shared_ptr<runtime::MainLoop> loop_;
    QTimer timer_;
};

}  // namespace orvel::runtime
