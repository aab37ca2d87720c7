// Draws one banner of a banner state: its title and an Undo button, over the bottom of its parent.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "app/termbanner/learned_term_banner_state.h"

namespace orvel::termbanner {

class ShellLearnedTermBannerView final : public QWidget {
public:
    ShellLearnedTermBannerView(std::shared_ptr<ShellLearnedTermBannerState> state, QWidget* parent);
    ~ShellLearnedTermBannerView() override;
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<ShellLearnedTermBannerState> state_;
    QLabel* title_ = nullptr;
    QPushButton* undo_ = nullptr;
};

}  // namespace orvel::termbanner
