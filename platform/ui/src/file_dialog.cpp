// The file dialogs and their choosers.
#include "ui/file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace ui {
namespace {

// Answers file name requests through one replaceable chooser. GetOpenFileName and GetSaveFileName
// pack their arguments into a FileRequest, and Ask hands it to the current chooser, then completes
// the returned name. The chooser pointer is the state shared between threads, held under a lock
// only while it is copied or swapped. It is never null, since SetFileChooser puts a QtFileChooser
// in place of null.
struct Current {
    std::mutex lock;
    std::shared_ptr<FileChooser> chooser = std::make_shared<QtFileChooser>();
};

Current& State() {
    static Current* current = new Current;  // outlives static destructors
    return *current;
}

std::optional<QString> Ask(QWidget* owner, FileRequest request) {
    std::shared_ptr<FileChooser> chooser;
    {
        std::lock_guard guard(State().lock);
        // The copy keeps the chooser alive if another is installed while this one is answering,
        // and lets the lock go before a dialog that may stay open for long.
        chooser = State().chooser;
    }
    std::optional<QString> path = chooser->Choose(request, owner);
    // With default extension "sdt", "data" becomes "data.sdt" while "data.bin" stays as it is.
    // Doing it here gives paths queued in a TestFileChooser the same treatment.
    if (path && !path->isEmpty() && !request.defaultExtension.isEmpty() &&
        QFileInfo(*path).suffix().isEmpty()) {
        *path += QLatin1Char('.') + request.defaultExtension;
    }
    // An empty name counts as cancelled, so a caller that gets a path knows it isn't empty.
    if (path && path->isEmpty()) {
        path.reset();
    }
    return path;
}

}  // namespace

QString QtFileFilter(const QString& windowsFilter) {
    // Skipping empty parts drops the closing "||": "EEProm Data file(*.sdt)|*.sdt||" gives two
    // parts and comes out as "EEProm Data file(*.sdt) (*.sdt)".
    const QStringList parts = windowsFilter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QStringList filters;
    // Parts are taken in pairs; a last name without patterns is left out.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // Windows separates patterns with semicolons, Qt with spaces: "*.sdt;*.bin" becomes "*.sdt
        // *.bin".
        filters << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(';', ' '));
    }
    return filters.join(QStringLiteral(";;"));
}

std::optional<QString> QtFileChooser::Choose(const FileRequest& request, QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setNameFilter(QtFileFilter(request.windowsFilter));
    dialog.setDefaultSuffix(request.defaultExtension);
    // Qt's own dialog keeps sandboxed and platform dialogs out of the tests'
    // way and shows the same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (request.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The sense is reversed: Qt asks before overwriting unless told not to, so the option is
        // set when kOverwritePrompt is absent.
        dialog.setOption(QFileDialog::DontConfirmOverwrite,
                         (request.options & kOverwritePrompt) == 0);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode((request.options & kFileMustExist) ? QFileDialog::ExistingFile
                                                              : QFileDialog::AnyFile);
    }
    // Without an owner there is no window chain to block, so the dialog blocks the whole
    // application.
    dialog.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

void TestFileChooser::QueuePath(const QString& path) {
    std::lock_guard guard(lock_);
    answers_.emplace_back(path);
}

void TestFileChooser::QueueCancel() {
    std::lock_guard guard(lock_);
    // A default-constructed QString is null, which Choose reads as Cancel.
    answers_.emplace_back();
}

std::vector<FileRequest> TestFileChooser::Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::optional<QString> TestFileChooser::Choose(const FileRequest& request, QWidget*) {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    if (answers_.empty()) {
        return std::nullopt;
    }
    QString answer = std::move(answers_.front());
    answers_.pop_front();
    // Tests for null, not empty: a queued "" is returned as a path here, and Ask then turns it
    // into nothing.
    if (answer.isNull()) {
        return std::nullopt;
    }
    return answer;
}

std::shared_ptr<FileChooser> SetFileChooser(std::shared_ptr<FileChooser> chooser) {
    if (!chooser) {
        chooser = std::make_shared<QtFileChooser>();
    }
    std::lock_guard guard(State().lock);
    // After the swap the parameter holds the previous chooser, which goes back to the caller.
    std::swap(State().chooser, chooser);
    return chooser;
}

std::optional<QString> GetOpenFileName(QWidget* owner, const QString& windowsFilter,
                                       const QString& defaultExtension, unsigned options) {
    return Ask(owner, FileRequest{false, windowsFilter, defaultExtension, options});
}

std::optional<QString> GetSaveFileName(QWidget* owner, const QString& windowsFilter,
                                       const QString& defaultExtension, unsigned options) {
    return Ask(owner, FileRequest{true, windowsFilter, defaultExtension, options});
}

}  // namespace ui
