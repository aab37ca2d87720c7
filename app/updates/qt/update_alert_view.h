// The alert the update flow shows when a check fails. Its texts may quote what a feed or a server
// sent (a version word, an error), so they are shown as plain text: never read as markup or links.
#pragma once

#include <string>

class QMessageBox;

namespace orvel::updates {

// Opens the alert without waiting for it (it deletes itself when closed) and returns it.
QMessageBox* openUpdateAlert(const std::string& title, const std::string& informative);

}  // namespace orvel::updates
