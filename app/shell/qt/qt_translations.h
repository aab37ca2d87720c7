// Qt's own texts (file dialogs, text fields' context menus, key names such as "Ctrl+Q") in the
// interface language.
#pragma once

#include <filesystem>
#include <string>

namespace orvel::shell {

// Installs Qt's translation of an interface catalog's language ("de", "zh-Hans"): the copy in the
// bundle's resources, else the system's. Returns whether one was found. Needs the application object.
bool installQtTranslations(const std::string& language, const std::filesystem::path& bundle);

}  // namespace orvel::shell
