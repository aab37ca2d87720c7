// What the application says about its desktop entries: the question whether to add it to the
// applications menu, and the notice when an entry could not be written. A path in them is shown as
// the plain text it is, never read as markup.
#pragma once

#include <filesystem>
#include <string>

class QMessageBox;
class QWidget;

namespace orvel::launch {

// The question, built but not shown; its yes is the button "Add to Menu".
QMessageBox* applicationsMenuQuestion(const std::filesystem::path& bundle, QWidget* parent = nullptr);
// Asks it and waits for the answer: true to add the entry.
bool askToAddToApplicationsMenu(const std::filesystem::path& bundle);
// A warning with `message` and its `details`, shown without a loop of its own and gone when closed.
QMessageBox* showDesktopEntryNotice(const std::string& message, const std::string& details, QWidget* parent = nullptr);

}  // namespace orvel::launch
