// Dialogs in the Windows model: DoModal runs OnInitDialog first (which may
// end the dialog before it is ever shown), OK and Cancel go through OnOK and
// OnCancel, and the result is IDOK, IDCANCEL or what EndDialog was given.
// Layouts are given in dialog units of the dialog's font, as the templates
// give them.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <functional>

#include "ui/window.h"
#include "win32/message_box.h"

namespace ui {

class Dialog : public QDialog, public MessageWindow {
    Q_OBJECT

public:
    // Without a parent the dialog is a top-level window.
    explicit Dialog(QWidget* parent = nullptr);

    // Runs the dialog modally; on the GUI thread only (a worker wraps the
    // dialog's construction and DoModal in ui::CallOnGuiThread). It blocks
    // its parent and their parents, never the process's other top-level
    // windows.
    int DoModal();
    // A modeless dialog: runs OnInitDialog; the caller shows it.
    void Create();
    // Ends the dialog with result: at once inside the modal loop, or, from
    // OnInitDialog, before the dialog is shown. A modeless dialog is hidden.
    void EndDialog(int result);

    void accept() override;  // Enter, the default button: OnOK
    void reject() override;  // Escape, the close box: OnCancel

protected:
    virtual BOOL OnInitDialog();
    virtual void OnOK();      // default: EndDialog(IDOK)
    virtual void OnCancel();  // default: EndDialog(IDCANCEL)
    // IDOK and IDCANCEL commands (posted by a worker, say) reach OnOK and
    // OnCancel.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // The template's caption, size in dialog units and font.
    void SetTemplate(const QString& caption, int width, int height, const QString& fontFamily,
                     int pointSize);
    // Places control at a rectangle given in dialog units.
    void Place(QWidget* control, int x, int y, int width, int height) const;
    // A push button whose click is the command id (IDOK: OnOK, the default
    // button; IDCANCEL: OnCancel). Its object name is "IDOK", "IDCANCEL" or
    // the id in decimal, for tests to find it.
    QPushButton* AddCommandButton(int id, const QString& text);

private:
    bool ended_ = false;
    int endResult_ = IDCANCEL;
};

// Tests drive modal dialogs: while a handler is set, every DoModal calls it
// on the GUI thread once the dialog is shown and its modal loop runs; the
// handler may look at the dialog, grab it, press its buttons, and must end
// it. Returns the handler it replaces (empty: the operator answers).
using ModalHandler = std::function<void(Dialog& dialog)>;
ModalHandler SetModalHandler(ModalHandler handler);

}  // namespace ui
