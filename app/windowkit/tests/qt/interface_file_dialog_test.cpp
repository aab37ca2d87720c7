// Qt's file dialog on the offscreen platform, over a folder holding one file of a known size and
// date: its rows' sizes and dates are written in the interface language, where Qt alone writes them
// in the desktop's locale (the test runs with LANG=C: "16 Dec 2026 13:00:00", "1.43 MiB").
#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/text/interface_text.h"
#include "app/windowkit/qt/interface_file_dialog.h"
#include "testsupport/eventually.h"
#include "testsupport/offscreen_application.h"

namespace orvel::windowkit {
namespace {

namespace fs = std::filesystem;

TEST(InterfaceFileDialogTest, RowsAreDatedAndSizedInTheInterfaceLanguage) {
    testsupport::offscreenApplication();
    struct Restore {
        fs::path folder;
        ~Restore() {
            text::InterfaceText::use(std::nullopt);
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } restore{fs::temp_directory_path() / ("orvel-file-dialog-" + std::to_string(std::random_device{}()))};
    fs::create_directories(restore.folder);
    const fs::path file = restore.folder / "Orvel-Settings.json";
    std::ofstream(file).put('{');
    fs::resize_file(file, 1'500'000);
    // 2026-12-16 12:00 UTC: the 16th of December in every time zone.
    const auto noon = std::chrono::system_clock::time_point{} + std::chrono::seconds(1797422400);
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(noon));

    struct Case {
        std::optional<std::string> language;
        const char* size;
        std::vector<std::string> dateParts;
    };
    const Case cases[] = {{std::nullopt, "1.5 MB", {"Dec 16, 2026"}}, {"de", "1,5 MB", {"16.", "Dez.", "2026"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        text::InterfaceText::use(c.language);
        QFileDialog dialog(nullptr, "Import Settings", QString::fromStdString(restore.folder.string()));
        useInterfaceLanguage(dialog);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        auto* rows = dialog.proxyModel();
        ASSERT_NE(rows, nullptr);
        auto* files = qobject_cast<QFileSystemModel*>(rows->sourceModel());
        ASSERT_NE(files, nullptr);
        const auto cell = [&](int column) {
            return rows->mapFromSource(files->index(QString::fromStdString(file.string())))
                .siblingAtColumn(column)
                .data()
                .toString();
        };
        // The file list reads the folder on a thread of its own.
        ASSERT_TRUE(testsupport::eventually([&] {
            QApplication::processEvents();
            return !cell(3).isEmpty();
        }));
        EXPECT_EQ(cell(1).toStdString(), c.size);
        const std::string date = cell(3).toStdString();
        for (const auto& part : c.dateParts) EXPECT_NE(date.find(part), std::string::npos) << date;
        EXPECT_EQ(cell(0).toStdString(), "Orvel-Settings.json") << "the other columns as Qt writes them";
    }
}

}  // namespace
}  // namespace orvel::windowkit
