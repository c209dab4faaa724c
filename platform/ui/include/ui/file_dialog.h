// Open and save file dialogs as the Windows common dialogs take them: a
// filter string "name|patterns|...||", a default extension added to a name
// typed without one, and the options below. Who answers is the current
// chooser: the Qt file dialog, or in tests a chooser that records each
// request and answers from a queue.
#pragma once

#include <QString>
#include <QWidget>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ui {

enum FileDialogOption : unsigned {
    kFileMustExist = 1u << 0,    // OFN_FILEMUSTEXIST
    kPathMustExist = 1u << 1,    // OFN_PATHMUSTEXIST
    kOverwritePrompt = 1u << 2,  // OFN_OVERWRITEPROMPT
    kHideReadOnly = 1u << 3,     // OFN_HIDEREADONLY
};

struct FileRequest {
    bool save = false;
    QString windowsFilter;     // "EEProm Data file(*.sdt)|*.sdt||"
    QString defaultExtension;  // without the dot; empty: none
    unsigned options = 0;      // FileDialogOption bits
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // On the GUI thread; the chosen path, or nothing when cancelled.
    virtual std::optional<QString> Choose(const FileRequest& request, QWidget* owner) = 0;
};

// The operator's dialog: a QFileDialog modal to owner's window chain.
class QtFileChooser : public FileChooser {
public:
    std::optional<QString> Choose(const FileRequest& request, QWidget* owner) override;
};

// For tests: records every request and answers with the queued answers in
// order (a path, or Cancel), then Cancel.
class TestFileChooser : public FileChooser {
public:
    void QueuePath(const QString& path);
    void QueueCancel();
    std::vector<FileRequest> Requests() const;
    std::optional<QString> Choose(const FileRequest& request, QWidget* owner) override;

private:
    mutable std::mutex lock_;
    std::deque<QString> answers_;  // a null QString: Cancel
    std::vector<FileRequest> requests_;
};

// Installs chooser (null: the QtFileChooser) and returns the one it replaces.
std::shared_ptr<FileChooser> SetFileChooser(std::shared_ptr<FileChooser> chooser);

// Asks the current chooser; a chosen name without an extension gets the
// default extension, as the Windows dialogs add it. Nothing when cancelled.
std::optional<QString> GetOpenFileName(QWidget* owner, const QString& windowsFilter,
                                       const QString& defaultExtension, unsigned options);
std::optional<QString> GetSaveFileName(QWidget* owner, const QString& windowsFilter,
                                       const QString& defaultExtension, unsigned options);

// A Windows file filter ("name|patterns|...||") as Qt spells it
// ("name (patterns);;...").
QString QtFileFilter(const QString& windowsFilter);

}  // namespace ui
