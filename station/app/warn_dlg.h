// The prompt window that floats over the main window and tells the operator
// what to do next, with the batch result as a large coloured banner; and the
// banner itself. The prompt's Cancel ends the program.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <array>

#include "ui/dialog.h"

namespace station {

// A static control that draws its text centred in bold Arial: green when
// `green` is 1, else red.
class CRedStatic : public QLabel {
public:
    explicit CRedStatic(QWidget* parent = nullptr) : QLabel(parent) {}

    BYTE green = 0;
    int fontHeight = 60;  // pixels

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Modeless: the creator sets captionText and showOkButton, calls Create(),
// sets promptText, the icon and the banner, refreshes the controls and
// shows the window.
class CWarnDlg : public ui::Dialog {
public:
    enum ControlId { IDC_BANNER = 1003, IDC_PROMPT = 1004, IDC_ICON = 1005, IDC_NOTE = 1006 };
    // Indexes of promptIcons.
    enum PromptIcon { kPlugInIcon = 0, kResultIcon = 3 };

    // parent receives IDCANCEL when the operator cancels; may be null.
    explicit CWarnDlg(ui::MessageWindow* parent);

    QString noteText;                  // beside the banner: why a run was stopped
    std::array<QIcon, 4> promptIcons;  // null until the window is created
    int showOkButton = 0;
    QString promptText;
    QString captionText;

    QLabel* iconStatic() const { return iconStatic_; }
    CRedStatic* banner() const { return banner_; }
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // Moves the members into the controls (the dialog's data exchange in
    // the direction of the window).
    void UpdateControls();
    // The icon of iconStatic: one of promptIcons.
    void SetPromptIcon(PromptIcon which);
    // Loads string id into promptText, refreshes the controls and shows the
    // window.
    void ShowPrompt(UINT textId);

protected:
    BOOL OnInitDialog() override;
    // Enter is the default OK's command even while OK is hidden.
    void keyPressEvent(QKeyEvent* event) override;
    // Closes the prompt, then sends IDCANCEL to the parent, which ends the
    // main window and the program.
    void OnCancel() override;

private:
    ui::MessageWindow* parent_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QLabel* promptStatic_;
    QLabel* noteStatic_;
    QLabel* iconStatic_;
    CRedStatic* banner_;
};

// The main window's result banner: with a text, shows it in green or red;
// with an empty text, hides the banner. note goes beside it (why a run was
// stopped), or clears what was there. Does nothing without a prompt.
void ShowResultBanner(CWarnDlg* prompt, const QString& text, bool green, const QString& note = {});

}  // namespace station
