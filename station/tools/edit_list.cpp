// The editing grid and its two in-place editors.
#include "tools/edit_list.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

#include "widgets/controls.h"

namespace station {

namespace {

// Lays an edit box or a drop-down list over a table cell and writes the result back when that
// editor loses the focus. A click or a key sets row_ and column_ and leads through BeginCellEdit
// to EditCell or ComboCell. The editor's focusOutEvent calls EndCellEdit, which asks the owner's
// check and then stores text and value, so the editors' keys end an edit by moving the focus.
// cells_ runs parallel to the table's rows, so a row must enter and leave both together.
constexpr int kMaxCellText = 255;
constexpr int kComboRows = 31;  // the drop-down's height, in cells

// Cells and edit boxes follow the alignment of their column's header. A column without a header
// item counts as left, and centre is tested before right.
Qt::Alignment AlignmentOf(const QTableWidget* list, int column) {
    const QTableWidgetItem* header = list->horizontalHeaderItem(column);
    const int align = header ? header->textAlignment() : Qt::AlignLeft;
    if (align & Qt::AlignHCenter) {
        return Qt::AlignHCenter;
    }
    return (align & Qt::AlignRight) ? Qt::AlignRight : Qt::AlignLeft;
}

// Each write sets the alignment again and cuts the text at kMaxCellText: of 300 characters the
// first 255 stay. A cell never written has no item yet; setItem hands the new one to the table,
// which then owns it.
void SetText(QTableWidget* list, int row, int column, const QString& text) {
    QTableWidgetItem* item = list->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        list->setItem(row, column, item);
    }
    item->setTextAlignment(AlignmentOf(list, column) | Qt::AlignVCenter);
    item->setText(text.left(kMaxCellText));
}

}  // namespace

CEditList::CEditList(QWidget* parent) : QTableWidget(parent) {
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    connect(this, &QTableWidget::cellClicked, this, [this](int r, int c) { OnClick(r, c); });
}

CEditList::~CEditList() {
    delete editor_;
}

void CEditList::InsertRow(int row, const QString& text) {
    // A position outside the list is pulled to its ends: with 3 rows, -2 becomes 0 and 9 becomes
    // 3, which appends. The table and cells_ both get the clamped row, which keeps their indices
    // equal.
    row = std::clamp(row, 0, rowCount());
    insertRow(row);
    CellInfo first;
    first.editable = 1;
    cells_.insert(cells_.begin() + row, std::vector<CellInfo>{first});
    SetText(this, row, 0, text);
}

int CEditList::SetCell(int row, int column, const QString& text, bool editable, int kind, int value,
                       int count, const ComboEntry* table) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
        return 0;
    }
    std::vector<CellInfo>& row_cells = cells_[row];
    // InsertRow gives a row one descriptor, so setting column 3 next makes it four, with columns 1
    // and 2 not editable.
    if (static_cast<size_t>(column) >= row_cells.size()) {
        row_cells.resize(column + 1);  // the gap: descriptors that open nothing
    }
    CellInfo& cell = row_cells[column];
    cell.kind = kind;
    cell.editable = editable ? 1 : 0;
    if (!(kind == 0 && value == -1)) {
        cell.value = value;
    }
    // table and count change together, because ComboCell reads count entries from table; a count
    // passed with a null table is ignored.
    if (table != nullptr) {
        cell.table = table;
        cell.count = count;
    }
    SetText(this, row, column, text);
    return 1;
}

bool CEditList::SetCellValue(int column, int row, int value) {
    if (row < 0 || row >= rowCount() || column < 0 ||
        static_cast<size_t>(column) >= cells_[row].size()) {
        return false;
    }
    CellInfo& cell = cells_[row][column];
    // An edit box ends with -1, so its cell keeps the text limit: a limit of 8 is still 8 after
    // the edit. A drop-down cell stores -1 like any other item data.
    if (!(cell.kind == 0 && value == -1)) {
        cell.value = value;
    }
    return true;
}

// Null also for a cell inside the list that has no descriptor yet. The pointer leads into cells_,
// so it must not be kept across a change to the rows or descriptors.
const CellInfo* CEditList::Cell(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 ||
        static_cast<size_t>(column) >= cells_[row].size()) {
        return nullptr;
    }
    return &cells_[row][column];
}

void CEditList::OnClick(int row, int column) {
    // Taking the focus makes an open editor end its edit first, while row_ and column_ still name
    // the old cell and before another editor opens.
    if (!hasFocus()) {
        setFocus(Qt::MouseFocusReason);
    }
    if (row >= 0 && column >= 0) {
        row_ = row;
        column_ = column;
        BeginCellEdit(column, row);
    }
}

void CEditList::PostCellClick() {
    // The zero timer runs once the current key event is done. Row and column are captured now, so
    // a further key press before then does not change which cell this click opens.
    QTimer::singleShot(0, this, [this, row = row_, column = column_] { OnClick(row, column); });
}

void CEditList::BeginCellEdit(int column, int row) {
    const CellInfo* cell = Cell(row, column);
    if (cell == nullptr || !cell->editable) {
        return;
    }
    if (cell->kind == 1) {
        ComboCell(column, row, cell->count, cell->table);
    } else {
        EditCell(column, row, cell->value);
    }
}

bool CEditList::PlaceEditor(int column, int row, QRect* rect) {
    // Scrolling and measuring both work on an item, so a cell that was never written gets an empty
    // one here.
    QTableWidgetItem* item = this->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        setItem(row, column, item);
    }
    scrollToItem(item, EnsureVisible);
    *rect = visualItemRect(item);
    if (rect->isEmpty()) {
        return false;
    }
    const QRect client = viewport()->rect();
    if (rect->left() < 0 || rect->left() > client.right()) {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + rect->left());
        *rect = visualItemRect(item);
    }
    // The right edge of a QRect is left + width - 1. A column 100 wide at left 40 ends at 139; in
    // a viewport whose right edge is 119 the editor stops at 119.
    rect->setRight(std::min(rect->left() + columnWidth(column) - 1, client.right()));
    return true;
}

void CEditList::EditCell(int column, int row, int limit) {
    QRect rect;
    if (!PlaceEditor(column, row, &rect)) {
        return;
    }
    const QTableWidgetItem* item = this->item(row, column);
    auto* box = new CEditItem(this, row, column, item ? item->text() : QString());
    box->setAlignment(AlignmentOf(this, column));
    // setMaxLength also cuts the text already in the box: 12 characters under a limit of 8 open as
    // the first 8.
    if (limit > 0) {
        box->setMaxLength(limit);
    }
    box->setGeometry(rect.adjusted(1, 0, 0, 0));
    box->show();
    // The text selected: what is typed replaces the value the cell shows,
    // never adds to it unseen.
    box->selectAll();
    box->setFocus(Qt::OtherFocusReason);
    // Set only after the focus has moved, since that can end an earlier editor, whose EndCellEdit
    // clears editor_.
    editor_ = box;
}

void CEditList::ComboCell(int column, int row, int count, const ComboEntry* table) {
    QRect rect;
    if (!PlaceEditor(column, row, &rect)) {
        return;
    }
    auto* combo = new CComboItem(this, row, column, count, table);
    rect.setBottom(rect.top() + kComboRows * rect.height());
    combo->setGeometry(rect.left(), rect.top(), rect.width(), combo->sizeHint().height());
    combo->setMaxVisibleItems(kComboRows);
    const QTableWidgetItem* item = this->item(row, column);
    // The entry is found by the cell's text, not by its stored value: "USB" selects the first
    // entry that begins with it, whatever the case. Without a match the index is -1 and nothing is
    // selected.
    combo->setCurrentIndex(combo->findText(item ? item->text() : QString(), Qt::MatchStartsWith));
    combo->show();
    combo->setFocus(Qt::OtherFocusReason);
    editor_ = combo;
    combo->showPopup();
}

void CEditList::EndCellEdit(int row, int column, const QString* text, int value) {
    editor_ = nullptr;
    // Row -1 comes from a drop-down list with nothing selected and null text from a cancelled
    // edit. The last test covers rows removed while the editor was open.
    if (row == -1 || text == nullptr || row >= rowCount()) {
        return;
    }
    QString taken = *text;
    const QTableWidgetItem* item = this->item(row, column);
    // The check works on a copy it may rewrite. A refusal returns before both stores, so text and
    // value stay as they were.
    if (check_ && taken != (item ? item->text() : QString()) && !check_(row, column, &taken)) {
        return;
    }
    SetText(this, row, column, taken);
    // Stored even when the text is unchanged, since two entries may show the same text with
    // different item data.
    SetCellValue(column, row, value);
}

bool CEditList::IsLastCell() const {
    // With 4 columns and 3 rows this holds at column 3, row 2.
    return !(column_ < columnCount() - 1 || row_ < rowCount() - 1);
}

bool CEditList::event(QEvent* e) {
    // Tab moves through the grid's cells; at the last cell the dialog's own
    // Tab handling applies.
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab &&
        !IsLastCell()) {
        // QWidget::event would turn Tab into a focus change before keyPressEvent saw it, so the
        // key is handed over here.
        keyPressEvent(static_cast<QKeyEvent*>(e));
        return true;
    }
    return QTableWidget::event(e);
}

// No key is passed on to QTableWidget, so its own cursor movement and search by typing do not take
// place.
void CEditList::keyPressEvent(QKeyEvent* e) {
    const int columns = columnCount();
    const int rows = rowCount();
    switch (e->key()) {
        case Qt::Key_Tab:
            if (column_ < columns - 1) {
                ++column_;
                PostCellClick();
            } else if (row_ < rows - 1) {
                ++row_;
                PostCellClick();
            }
            break;
        case Qt::Key_Right:
            if (column_ < columns - 1) {
                ++column_;
                PostCellClick();
            }
            break;
        case Qt::Key_Left:
            if (column_ > 0) {
                --column_;
                PostCellClick();
            }
            break;
        case Qt::Key_Down:
            if (row_ < rows - 1) {
                ++row_;
                PostCellClick();
            }
            break;
        case Qt::Key_Up:
            if (row_ != -1) {
                --row_;
                BeginCellEdit(column_, row_);
            }
            break;
        case Qt::Key_Delete:
            if (rowDeletion_ && currentRow() >= 0) {
                const int row = currentRow();
                // The descriptors go at the same index as the table row, or those below would
                // describe the wrong rows.
                cells_.erase(cells_.begin() + row);
                removeRow(row);
            }
            break;
        default:
            break;
    }
}

CEditItem::CEditItem(CEditList* list, int row, int column, const QString& text)
    : QLineEdit(list->viewport()), list_(list), row_(row), column_(column) {
    SetControlId(this, CEditList::kEditId);
    setFont(list->font());
    setText(text);
    // textEdited fires for typing but not for setText, so the box opens at the cell's width and
    // grows only as the operator types.
    connect(this, &QLineEdit::textEdited, this, [this] { Widen(); });
}

void CEditItem::Widen() {
    // The box grows but never shrinks, and stops at the viewport's right edge. At x 220 with the
    // edge at 299 it gets at most 80 pixels, even if the text wants 100.
    const int wanted = fontMetrics().horizontalAdvance(text()) + 5;
    if (width() < wanted) {
        const int right = list_->viewport()->rect().right();
        resize(std::min(wanted, right - x() + 1), height());
    }
}

namespace {

// Tab is an editor's own key (it moves the grid), never the dialog's.
bool IsTab(QEvent* e) {
    return e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab;
}

}  // namespace

bool CEditItem::event(QEvent* e) {
    if (IsTab(e)) {
        keyPressEvent(static_cast<QKeyEvent*>(e));
        return true;
    }
    return QLineEdit::event(e);
}

void CEditItem::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // The list ends the edit as it takes the focus, then moves.
            QKeyEvent copy(QEvent::KeyPress, e->key(), e->modifiers());
            // setFocus runs focusOutEvent before it returns, so the text is stored before the list
            // sees the key and changes row_ or column_.
            list_->setFocus(Qt::OtherFocusReason);
            QCoreApplication::sendEvent(list_, &copy);
            return;
        }
        case Qt::Key_Escape:
            // Must be set before the focus moves, because focusOutEvent reads it during that call.
            cancelled_ = true;
            list_->setFocus(Qt::OtherFocusReason);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            list_->setFocus(Qt::OtherFocusReason);
            return;
        default:
            QLineEdit::keyPressEvent(e);
    }
}

void CEditItem::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    if (ended_) {
        return;
    }
    // Set before EndCellEdit, as the owner's check or hide() may move the focus again and the text
    // must be handed over only once. deleteLater is needed because the box is still inside its own
    // event handler.
    ended_ = true;
    const QString typed = text();
    list_->EndCellEdit(row_, column_, cancelled_ ? nullptr : &typed, -1);
    hide();
    deleteLater();
}

CComboItem::CComboItem(CEditList* list, int row, int column, int count, const ComboEntry* table)
    : QComboBox(list->viewport()), list_(list), row_(row), column_(column) {
    SetControlId(this, CEditList::kComboId);
    setFont(list->font());
    // A null table gives an empty list. Each text must end in a null character, and data comes
    // back as the cell's value when the entry is chosen.
    for (int i = 0; table != nullptr && i < count; ++i) {
        addItem(QString::fromUtf16(table[i].text), table[i].data);
    }
}

void CComboItem::hidePopup() {
    QComboBox::hidePopup();
    // After the entry chosen in the list, which Qt takes once the list is
    // closed.
    QTimer::singleShot(0, this, [this] {
        // A key may have ended the edit already; taking the focus again would pull it away from
        // whatever has it now.
        if (!ended_) {
            list_->setFocus(Qt::OtherFocusReason);
        }
    });
}

bool CComboItem::event(QEvent* e) {
    if (IsTab(e)) {
        keyPressEvent(static_cast<QKeyEvent*>(e));
        return true;
    }
    return QComboBox::event(e);
}

void CComboItem::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Escape:
            cancelled_ = true;
            [[fallthrough]];
        case Qt::Key_Tab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Tab, Return and Enter accept the selected entry and send nothing on to the list. Up
            // and Down are left to QComboBox, which changes the entry with them.
            list_->setFocus(Qt::OtherFocusReason);
            return;
        default:
            QComboBox::keyPressEvent(e);
    }
}

void CComboItem::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    // Without this test, opening the drop-down would itself end the edit.
    if (ended_ || e->reason() == Qt::PopupFocusReason || view()->isVisible()) {
        return;  // its own list dropping down
    }
    ended_ = true;
    const int chosen = currentIndex();
    if (chosen >= 0) {
        const QString text = currentText();
        list_->EndCellEdit(row_, column_, cancelled_ ? nullptr : &text, itemData(chosen).toInt());
    } else {
        list_->EndCellEdit(-1, column_, nullptr, 0);
    }
    hide();
    deleteLater();
}

}  // namespace station
