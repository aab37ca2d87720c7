// The Personalization tab on screen: draws the tab's model and forwards every control to it. The
// spoken-language rows are kept by position, so a live reorder during a drag moves languages
// between rows and never deletes the row the drag started from.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/settings/tabs/personalization_tab.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvel::settings {

class LanguageListFrame;
class LanguageRow;

class PersonalizationTabView final : public QWidget {
public:
    PersonalizationTabView(std::shared_ptr<PersonalizationTab> model, std::function<void()> onShowLearned,
                           QWidget* parent = nullptr);
    ~PersonalizationTabView() override;

    PersonalizationTab& model() { return *model_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshRows();
    void placeRows();

    std::shared_ptr<PersonalizationTab> model_;
    std::function<void()> onShowLearned_;
    QComboBox* language_ = nullptr;
    QWidget* restartRow_ = nullptr;
    QLabel* restartLabel_ = nullptr;
    QPushButton* restart_ = nullptr;
    LanguageListFrame* list_ = nullptr;
    std::vector<LanguageRow*> rows_;
    // The drag whose moves the rows show, so a move within it slides and nothing else does.
    std::optional<preferences::SpokenLanguage> shownDragging_;
    QPushButton* add_ = nullptr;
    QLabel* full_ = nullptr;
    QLabel* effect_ = nullptr;
    QWidget* scriptRow_ = nullptr;
    QButtonGroup* script_ = nullptr;
    QWidget* suggestion_ = nullptr;
    QLabel* suggestionText_ = nullptr;
    QPushButton* suggestionAdd_ = nullptr;
    QCheckBox* learning_ = nullptr;
};

}  // namespace orvel::settings
