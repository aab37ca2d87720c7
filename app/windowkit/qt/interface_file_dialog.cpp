#include "app/windowkit/qt/interface_file_dialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QTreeView>

#include <algorithm>
#include <chrono>

#include "app/text/interface_format.h"

namespace orvel::windowkit {

namespace {

// The file list's columns, as QFileSystemModel numbers them.
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateModifiedColumn = 3;
constexpr int kWidth = 760;

// Passes the file list through, with the size and the date of each row written by InterfaceFormat.
class InterfaceFigures final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid()) return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == kDateModifiedColumn) {
            const QDateTime modified = files->lastModified(source);
            if (!modified.isValid()) return QIdentityProxyModel::data(index, role);
            const std::chrono::system_clock::time_point when{std::chrono::milliseconds(modified.toMSecsSinceEpoch())};
            return QString::fromStdString(text::InterfaceFormat::dateTime(when));
        }
        // A folder's size column stays as the file list leaves it.
        if (index.column() == kSizeColumn && !files->isDir(source))
            return QString::fromStdString(text::InterfaceFormat::byteCount(files->size(source)));
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

QString fileFilter(const QString& name, const QStringList& patterns) { return name + " (" + patterns.join(' ') + ")"; }

void useInterfaceLanguage(QFileDialog& dialog) {
    // The desktop's own dialog would speak the desktop's language, whatever the interface speaks.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new InterfaceFigures(&dialog));
    // A date with its month's name is longer than Qt's own numeric one: its column takes its width,
    // and the dialog room for it beside the names.
    // So does a type's name in a language that writes it longer ("Vernis …" cut in French).
    for (auto* list : dialog.findChildren<QTreeView*>()) {
        list->header()->setSectionResizeMode(kTypeColumn, QHeaderView::ResizeToContents);
        list->header()->setSectionResizeMode(kDateModifiedColumn, QHeaderView::ResizeToContents);
    }
    dialog.resize(std::max(dialog.width(), kWidth), dialog.height());
    dialog.setLocale(QLocale(QString::fromStdString(text::InterfaceFormat::locale())));
}

}  // namespace orvel::windowkit
