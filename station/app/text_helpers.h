// Text helpers for the log pane of the engineer configuration worker. Both
// take any window; only an edit control gets tab stops and scrolling.
#pragma once

#include <QString>
#include <QWidget>

namespace station {

// The window's class as the Windows controls name theirs ("Edit" for text
// boxes, "Static" for labels); other widgets give their Qt class name.
QString WindowClassName(const QWidget* window);

// An edit control gets tab stops every 120 dialog units; others nothing.
void SetEditTabStop(QWidget* window);

// Appends text to the window's text. On an edit control it then scrolls so
// that the last line shows. 0 for a null window, else 1.
int AppendWindowText(const QString& text, QWidget* window);

}  // namespace station
