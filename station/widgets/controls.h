// Dialog controls by id, as the templates number them: each control's
// object name is its id, so windows and tests find a control the way
// GetDlgItem does.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <optional>

#include "win32/types.h"

namespace station {

// Names control with its id and returns it.
template <class Control>
Control* SetControlId(Control* control, int id) {
    control->setObjectName(QString::number(id));
    return control;
}

// The child of window with that id, or null.
template <class Control = QWidget>
Control* DlgItem(const QWidget* window, int id) {
    return window->findChild<Control*>(QString::number(id));
}

// Shows or hides the control with that id, when there is one.
void ShowDlgItem(const QWidget* window, int id, bool show);
void EnableDlgItem(const QWidget* window, int id, bool enable);

// The Windows dialogs draw "\r\n" as one line break; Qt draws the "\r" as a
// glyph of its own. Texts keep their bytes; this is only how they show.
QString DisplayText(const QString& text);

// The first character of text above U+00FF (both halves of one beyond the
// basic plane), or none: texts kept one byte a character (descriptors,
// serial numbers) cannot hold it.
std::optional<QString> CharacterAboveLatin1(const QString& text);

// The leading decimal number of text as _wtoi reads it: blanks, a sign and
// digits; 0 when text does not start with a number.
int LeadingInt(const QString& text);

// A dialog's OK (IDOK, the default button) and Cancel (IDCANCEL) buttons;
// they reach the dialog's OnOK and OnCancel. The caller places them.
struct OkCancel {
    QPushButton* ok;
    QPushButton* cancel;
};
OkCancel AddOkCancel(QDialog* dialog);

// The edit turns letters to upper case as they are typed or pasted.
void SetUpperCase(QLineEdit* edit);

// The framework's refusal of a number box's text, when the controls are
// read: its message box with text, then the box focused with its text
// selected for the correction.
void RefuseNumberBox(HWND owner, QLineEdit* edit, const QString& text);
// The framework's text for a number outside low..high, or for any text
// that is not a number when the member is a byte.
QString NumberRangeMessage(int low, int high);

}  // namespace station
