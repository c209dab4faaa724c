// The log pane's text helpers.
#include "app/text_helpers.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>

namespace station {
namespace {

// Reads and replaces a widget's text whatever its kind, names that kind in Win32 style, and on top
// of this appends text and sets tab stops. Appending reads the whole text, joins the new part and
// writes it all back, then scrolls multi-line edits to the end. The kind test goes through
// WindowClassName, so a class added there as "Edit" also counts as an edit here.
bool IsEdit(const QWidget* window) {
    return WindowClassName(window).compare(QStringLiteral("EDIT"), Qt::CaseInsensitive) == 0;
}

// The window must not be null: the fallback dereferences it.
QString TextOf(const QWidget* window) {
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(window)) {
        return plain->toPlainText();
    }
    if (auto* rich = qobject_cast<const QTextEdit*>(window)) {
        return rich->toPlainText();
    }
    if (auto* line = qobject_cast<const QLineEdit*>(window)) {
        return line->text();
    }
    if (auto* label = qobject_cast<const QLabel*>(window)) {
        return label->text();
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(window)) {
        return button->text();
    }
    return window->windowTitle();
}

void SetTextOf(QWidget* window, const QString& text) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(window)) {
        return plain->setPlainText(text);
    }
    if (auto* rich = qobject_cast<QTextEdit*>(window)) {
        return rich->setPlainText(text);
    }
    if (auto* line = qobject_cast<QLineEdit*>(window)) {
        return line->setText(text);
    }
    if (auto* label = qobject_cast<QLabel*>(window)) {
        return label->setText(text);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(window)) {
        return button->setText(text);
    }
    window->setWindowTitle(text);
}

}  // namespace

// Subclasses match too, since qobject_cast follows inheritance; a plain QPushButton falls through
// and gives "QPushButton".
QString WindowClassName(const QWidget* window) {
    if (qobject_cast<const QPlainTextEdit*>(window) || qobject_cast<const QTextEdit*>(window) ||
        qobject_cast<const QLineEdit*>(window)) {
        return QStringLiteral("Edit");
    }
    if (qobject_cast<const QLabel*>(window)) {
        return QStringLiteral("Static");
    }
    return QString::fromLatin1(window->metaObject()->className());
}

// A QLineEdit passes the edit test but matches neither cast, so it stays unchanged.
void SetEditTabStop(QWidget* window) {
    if (window == nullptr || !IsEdit(window)) {
        return;
    }
    // A dialog unit is a quarter of the font's average character width.
    QFontMetrics metrics(window->font());
    // Dividing by 4.0 keeps the fraction: a width of 7 gives 1.75, and so a stop at 210 pixels, or
    // 30 average characters.
    const qreal unit = metrics.averageCharWidth() / 4.0;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(window)) {
        plain->setTabStopDistance(120 * unit);
    } else if (auto* rich = qobject_cast<QTextEdit*>(window)) {
        rich->setTabStopDistance(120 * unit);
    }
}

int AppendWindowText(const QString& text, QWidget* window) {
    if (window == nullptr) {
        return 0;
    }
    // Replacing the text drops any rich formatting and costs more as the text grows.
    SetTextOf(window, TextOf(window) + text);
    if (IsEdit(window)) {
        if (auto* plain = qobject_cast<QPlainTextEdit*>(window)) {
            // Setting the text anew puts the view back at the top, so the newest lines must be
            // scrolled into sight.
            plain->verticalScrollBar()->setValue(plain->verticalScrollBar()->maximum());
        } else if (auto* rich = qobject_cast<QTextEdit*>(window)) {
            rich->verticalScrollBar()->setValue(rich->verticalScrollBar()->maximum());
        }
    }
    return 1;
}

}  // namespace station
