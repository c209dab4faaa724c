// The per-port list and the bars of its progress column.
#include "app/list_ctrl_ex.h"

#include <QHeaderView>
#include <QScrollBar>
#include <algorithm>

#include "widgets/controls.h"

namespace station {

// Shows the rows of a table and lays a real progress bar over the progress-column cell of each
// fully visible row. The cell text is the only store of progress: writes go through SetItemText,
// and the model's change signal leads to UpdateProgressBars, which discards the bars and builds
// them again from the text. Scrolling, column resizing, row changes and the resize and show events
// take the same path, so no bar outlives the layout it was placed for.
CListCtrlEx::CListCtrlEx(QWidget* parent) : QTableWidget(parent) {
    verticalHeader()->hide();
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    setShowGrid(true);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Scrolling by whole rows keeps the top row uncut, so UpdateProgressBars only has to test the
    // bottom edge.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);

    auto update = [this] { UpdateProgressBars(); };
    updates_ = {
        connect(model(), &QAbstractItemModel::dataChanged, this, update),
        connect(model(), &QAbstractItemModel::rowsInserted, this, update),
        connect(model(), &QAbstractItemModel::rowsRemoved, this, update),
        connect(model(), &QAbstractItemModel::modelReset, this, update),
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, update),
        connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, update),
        connect(horizontalHeader(), &QHeaderView::sectionResized, this, update),
    };
}

CListCtrlEx::~CListCtrlEx() {
    // The table's model and scroll bars still signal while the base class
    // takes them down; by then there are no bars to follow them.
    for (const QMetaObject::Connection& update : updates_) {
        disconnect(update);
    }
    DropProgressBars();
}

int CListCtrlEx::InsertColumn(int column, const QString& title) {
    insertColumn(column);
    setHorizontalHeaderItem(column, new QTableWidgetItem(title));
    return column;
}

void CListCtrlEx::SetColumnWidth(int column, int width) {
    setColumnWidth(column, width);
}

int CListCtrlEx::InsertItem(int row, const QString& text) {
    // A row past the end is appended: 5 in a table of three rows becomes 3, and that is the index
    // returned.
    row = std::clamp(row, 0, rowCount());
    insertRow(row);
    SetItemText(row, 0, text);
    return row;
}

void CListCtrlEx::SetItemText(int row, int column, const QString& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
        return;
    }
    if (QTableWidgetItem* cell = item(row, column)) {
        cell->setText(text);
    } else {
        setItem(row, column, new QTableWidgetItem(text));
    }
}

QString CListCtrlEx::GetItemText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    // A cell never written reads as empty, which is how DetectDevices finds rows no device uses.
    return cell ? cell->text() : QString();
}

void CListCtrlEx::DeleteAllItems() {
    // Columns and their titles stay; the rowsRemoved signal then clears the bars.
    setRowCount(0);
}

void CListCtrlEx::DropProgressBars() {
    for (QProgressBar* bar : progressBars_) {
        delete bar;
    }
    progressBars_.clear();
}

void CListCtrlEx::UpdateProgressBars() {
    DropProgressBars();
    if (progressColumn < 0 || progressColumn >= columnCount() || rowCount() == 0) {
        return;
    }
    // rowAt gives -1 when no row lies at the top edge; the count then starts at row 0.
    const int top = std::max(rowAt(0), 0);
    const int pageHeight = viewport()->height();
    for (int row = top; row < rowCount(); ++row) {
        QRect cell = visualRect(model()->index(row, progressColumn));
        // bottom() is the last pixel inside the cell: with 30-pixel rows in a 100-pixel viewport,
        // row 2 ends at 89 and gets a bar, row 3 ends at 119 and stops the loop.
        if (cell.bottom() >= pageHeight) {
            break;  // only fully visible rows get a bar
        }
        // The id follows the table row, not the place in progressBars_: scrolled to row 3, the
        // first bar has id 1027.
        auto* bar = SetControlId(new QProgressBar(viewport()), kFirstBarId + row);
        bar->setRange(0, 100);
        bar->setTextVisible(false);
        bar->setGeometry(cell.left(), cell.top() + 1, cell.width() - 4, cell.height() - 2);
        // A number out of range pins the bar at its end, as the control does.
        bar->setValue(std::clamp(LeadingInt(GetItemText(row, progressColumn)), 0, 100));
        bar->show();
        progressBars_.push_back(bar);
    }
}

void CListCtrlEx::resizeEvent(QResizeEvent* event) {
    // The base class goes first, so that the bars are measured against the new layout.
    QTableWidget::resizeEvent(event);
    UpdateProgressBars();
}

void CListCtrlEx::showEvent(QShowEvent* event) {
    QTableWidget::showEvent(event);
    UpdateProgressBars();
}

}  // namespace station
