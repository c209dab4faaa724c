// CEditList: a report-view list whose cells are edited in place. Each cell
// carries a descriptor (CellInfo) that says whether a click or a key opens
// an editor on it, and which: a single-line edit box (CEditItem) or a
// drop-down list (CComboItem). An edit box opens with the cell's text
// selected, so typing replaces it. An editor hands its text back to the
// list when it loses the focus; Esc leaves the cell as it was. The keyboard moves
// the current cell: Tab, Right, Left, Down and Up, and Delete removes the
// selected row unless the owner has switched row deletion off.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <QTableWidget>
#include <functional>
#include <vector>

namespace station {

// One entry of a drop-down cell: its item data and its text (at most 25
// characters shown).
struct ComboEntry {
    int32_t data;
    char16_t text[26];
};

struct CellInfo {
    int kind = 0;  // 0 edit box, 1 drop-down list; any other value acts as 0
    int editable = 0;
    const ComboEntry* table = nullptr;  // the owner's; never freed here
    int count = 0;
    // Edit cell: the text limit (0: none). Drop-down cell: the item data
    // of the entry last chosen.
    int value = 0;
};

class CEditList : public QTableWidget {
    Q_OBJECT

public:
    enum : int { kEditId = 0x1234, kComboId = 0x1235 };

    explicit CEditList(QWidget* parent = nullptr);
    // An open editor goes first, so its end never reaches a list half gone.
    ~CEditList() override;

    // Inserts a row at row whose column 0 shows text (at most 255
    // characters) in an editable edit cell without limit.
    void InsertRow(int row, const QString& text);
    // Sets one cell's descriptor and text. A column beyond the row's
    // descriptors fills the gap with cells that open nothing. 0 for a row
    // or column outside the list (a column at or beyond the header's
    // count, or negative); nonzero otherwise. value -1 on an edit cell
    // keeps the value it had; a null table keeps table and count.
    int SetCell(int row, int column, const QString& text, bool editable, int kind, int value,
                int count, const ComboEntry* table);
    // The descriptor's value, as SetCell keeps it; FALSE without one.
    bool SetCellValue(int column, int row, int value);
    // Opens the cell's editor, when its descriptor allows.
    void BeginCellEdit(int column, int row);
    // The list's click on the current cell, posted to itself.
    void PostCellClick();

    // Whether Delete removes the selected row (on unless switched off).
    void SetRowDeletion(bool on) { rowDeletion_ = on; }
    // The owner's say over a cell's new text at the end of an edit: it may
    // rewrite the text, or refuse it (false), and the cell then stays as
    // it was. An edit that leaves the text as it was is not asked about.
    using CellCheck = std::function<bool(int row, int column, QString* text)>;
    void SetCellCheck(CellCheck check) { check_ = std::move(check); }

    int CurrentRow() const { return row_; }
    int CurrentColumn() const { return column_; }
    // The open editor, or null.
    QWidget* OpenEditor() const { return editor_; }

    // An editor's end, as its end-of-edit notification: text is null when
    // cancelled; value is the chosen entry's item data (-1 from a box).
    void EndCellEdit(int row, int column, const QString* text, int value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void OnClick(int row, int column);
    void EditCell(int column, int row, int limit);
    void ComboCell(int column, int row, int count, const ComboEntry* table);
    // The cell's rectangle in the viewport, scrolled into view; false when
    // the row cannot be shown.
    bool PlaceEditor(int column, int row, QRect* rect);
    const CellInfo* Cell(int row, int column) const;
    bool IsLastCell() const;

    std::vector<std::vector<CellInfo>> cells_;  // per row, per column
    int row_ = 0;
    int column_ = 0;
    bool rowDeletion_ = true;
    CellCheck check_;
    QWidget* editor_ = nullptr;
};

// The edit box over a cell.
class CEditItem : public QLineEdit {
public:
    CEditItem(CEditList* list, int row, int column, const QString& text);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Widen();
    CEditList* list_;
    int row_, column_;
    bool cancelled_ = false;
    bool ended_ = false;
};

// The drop-down list over a cell.
class CComboItem : public QComboBox {
public:
    CComboItem(CEditList* list, int row, int column, int count, const ComboEntry* table);
    // Its list closing up, chosen or not, hands the focus back to the grid.
    void hidePopup() override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    CEditList* list_;
    int row_, column_;
    bool cancelled_ = false;
    bool ended_ = false;
};

}  // namespace station
