// The editing grid: keys against the current cell and the editor they open,
// Esc in both editors, a drop-down closed unselected, the edit box widening
// to the list's edge, SetCell's bounds and gaps, and row deletion.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QtTest/QTest>

#include "station_testing.h"
#include "tools/edit_list.h"

namespace {

using station::CEditList;
using station::ComboEntry;

// Drives a real, shown CEditList with synthetic keys and clicks, then checks the current cell, the
// open editor and the stored text. SetUp fills a three-by-three grid before each test, so no test
// sees another's edits. ClickCell makes a cell current and opens its editor if the cell is
// editable. Key then sends to whatever has the focus, so a test clicks first and types after.
// Editing turns the open editor back into a cell, which lets a test compare it with the current
// row and column.
class EditListTest : public ::testing::Test {
protected:
    void SetUp() override {
        list_.setColumnCount(3);
        for (int row = 0; row < 3; ++row) {
            list_.InsertRow(row, QStringLiteral("r%1").arg(row));
            for (int column = 1; column < 3; ++column) {
                // Column 0 already has its text from InsertRow, so this fills columns 1 and 2: row
                // 1, column 2 holds "12". The 0 after true gives a plain edit box; the drop-down
                // test passes 1 there.
                list_.SetCell(row, column, QStringLiteral("%1%2").arg(row).arg(column), true, 0, -1,
                              0, nullptr);
            }
        }
        list_.resize(300, 200);
        list_.show();
        QApplication::setActiveWindow(&list_);
        // Without an active window QApplication::focusWidget() is null, and the typing tests would
        // have no editor to type into. A failed assertion here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&list_));
    }
    // A key to the focus; Left and Right move the grid only from the list
    // itself (in an edit box they move the caret), so they end the edit.
    void Key(int key) {
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            list_.setFocus();
            QCoreApplication::processEvents();
        }
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &list_;
        QTest::keyClick(target, static_cast<Qt::Key>(key));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void ClickCell(int row, int column) {
        // visualRect gives viewport coordinates, so the click below goes to the viewport and not
        // to the list.
        const QRect cell = list_.visualRect(list_.model()->index(row, column));
        QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, cell.center());
        QCoreApplication::processEvents();
    }
    QString Text(int row, int column) { return list_.item(row, column)->text(); }
    // The cell the open editor covers, or (-1, -1).
    std::pair<int, int> Editing() {
        QWidget* editor = list_.OpenEditor();
        if (editor == nullptr) {
            return {-1, -1};
        }
        // The centre identifies the cell only while the box is about as wide as its column; a box
        // widened to more than twice that would report a neighbour.
        const QModelIndex index = list_.indexAt(editor->geometry().center());
        return {index.row(), index.column()};
    }

    CEditList list_;
};

TEST_F(EditListTest, KeysMoveTheCurrentCellAndOpenItsEditor) {
    // Each step starts from the cell the one before it left, beginning at (0, 0), so the order of
    // the rows matters.
    struct Step {
        int key;
        int row, column;             // current cell afterwards
        std::pair<int, int> opened;  // the editor's cell
    } steps[] = {
        {Qt::Key_Tab, 0, 1, {0, 1}},  {Qt::Key_Tab, 0, 2, {0, 2}},
        {Qt::Key_Tab, 1, 2, {1, 2}},  // last column: the next row's last column
        {Qt::Key_Left, 1, 1, {1, 1}}, {Qt::Key_Right, 1, 2, {1, 2}},
        {Qt::Key_Down, 2, 2, {2, 2}}, {Qt::Key_Up, 1, 2, {1, 2}},
        {Qt::Key_Up, 0, 2, {0, 2}},   {Qt::Key_Up, -1, 2, {-1, -1}},  // no current row
        {Qt::Key_Down, 0, 2, {0, 2}},
    };
    // The click alone must open the editor, before any key is sent.
    ClickCell(0, 0);
    EXPECT_EQ(Editing(), std::pair(0, 0));
    for (const Step& s : steps) {
        SCOPED_TRACE(QKeySequence(s.key).toString().toStdString());
        Key(s.key);
        EXPECT_EQ(list_.CurrentRow(), s.row);
        EXPECT_EQ(list_.CurrentColumn(), s.column);
        EXPECT_EQ(Editing(), s.opened);
    }
    // At the last cell Tab leaves the grid.
    ClickCell(2, 2);
    Key(Qt::Key_Tab);
    EXPECT_EQ(list_.CurrentRow(), 2);
    EXPECT_EQ(list_.CurrentColumn(), 2);
}

// An opened cell's text is selected, so typing replaces it, whether the
// cell was clicked or reached by a key.
TEST_F(EditListTest, TypingReplacesTheCellsTextEnterKeepsItAndEscLeavesTheCellAsItWas) {
    ClickCell(1, 1);
    QTest::keyClicks(QApplication::focusWidget(), "AB");
    Key(Qt::Key_Return);
    EXPECT_EQ(Text(1, 1), "AB");
    EXPECT_EQ(Text(1, 0), "r1");
    // Tab opens (1, 2) only if Enter left (1, 1) as the current cell.
    Key(Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "EF");
    Key(Qt::Key_Return);
    EXPECT_EQ(Text(1, 2), "EF");
    ClickCell(1, 1);
    QTest::keyClicks(QApplication::focusWidget(), "CD");
    Key(Qt::Key_Escape);
    // Esc goes back to the text last kept, "AB", not to the "11" from SetUp.
    EXPECT_EQ(Text(1, 1), "AB");
}

TEST_F(EditListTest, DropDownsSendTheChosenEntryAndNothingWhenCancelledOrUnselected) {
    static const ComboEntry entries[] = {{7, u"Seven"}, {9, u"Nine"}};
    ASSERT_EQ(list_.SetCell(2, 1, "Nine", true, 1, 0, 2, entries), 1);
    // The lambda returns a value, so it cannot use ASSERT_NE, which returns void; callers assert
    // on the result before using it.
    auto open = [&] {
        ClickCell(2, 1);
        auto* combo = qobject_cast<QComboBox*>(list_.OpenEditor());
        EXPECT_NE(combo, nullptr);
        return combo;
    };
    QComboBox* combo = open();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), "Nine") << "the entry the cell's text begins";
    // Highlights "Seven" in the popup without choosing it, so the key that follows decides. The
    // second round repeats this with Return.
    combo->view()->setCurrentIndex(combo->model()->index(0, 0));
    QTest::keyClick(combo->view(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(list_.OpenEditor(), nullptr);
    EXPECT_EQ(Text(2, 1), "Nine") << "Esc chose nothing";

    combo = open();
    ASSERT_NE(combo, nullptr);
    combo->view()->setCurrentIndex(combo->model()->index(0, 0));
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(Text(2, 1), "Seven");

    // With no entries there is nothing for "Other" to match, hence the index of -1 below.
    ASSERT_EQ(list_.SetCell(2, 1, "Other", true, 1, 0, 0, nullptr), 1);
    combo = open();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentIndex(), -1);
    // Closes the popup with neither Esc nor Return; the editor must go with it and leave the text
    // alone.
    combo->hidePopup();
    QCoreApplication::processEvents();
    EXPECT_EQ(list_.OpenEditor(), nullptr);
    EXPECT_EQ(Text(2, 1), "Other") << "closed with nothing selected";
}

TEST_F(EditListTest, TypingWidensTheBoxUpToTheListsRightEdge) {
    // Narrow columns make ten digits overflow the box and leave it room to grow: column 1 starts
    // at 40 in a list 300 wide.
    list_.setColumnWidth(0, 40);
    list_.setColumnWidth(1, 40);
    ClickCell(0, 1);
    QWidget* box = list_.OpenEditor();
    ASSERT_NE(box, nullptr);
    const int narrow = box->width();
    QTest::keyClicks(box, "0123456789");
    EXPECT_GT(box->width(), narrow);
    // Eighty wide letters need more than the room left, so the box must stop exactly at the
    // viewport's edge.
    QTest::keyClicks(box, QString(80, 'W'));
    EXPECT_EQ(box->geometry().right(), list_.viewport()->rect().right());
}

TEST_F(EditListTest, SetCellRefusesColumnsOutsideTheHeaderAndFillsGapsWithClosedCells) {
    EXPECT_EQ(list_.SetCell(0, 3, "x", true, 0, 0, 0, nullptr), 0) << "column = count";
    EXPECT_EQ(list_.SetCell(0, -1, "x", true, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(list_.SetCell(3, 0, "x", true, 0, 0, 0, nullptr), 0);
    // Row 3 is one past the last, so this appends. Only column 0 gets text, and setting column 2
    // next leaves column 1 as the gap.
    list_.InsertRow(3, "gap");
    EXPECT_EQ(list_.SetCell(3, 2, "end", true, 0, 0, 0, nullptr), 1);
    ClickCell(3, 1);
    EXPECT_EQ(list_.OpenEditor(), nullptr) << "a gap is not editable";
    ClickCell(3, 2);
    EXPECT_NE(list_.OpenEditor(), nullptr);
}

TEST_F(EditListTest, DeleteRemovesTheSelectedRowOnlyWhileTheOwnerAllowsIt) {
    // The refused pass runs first and leaves all three rows, so the allowed pass starts from the
    // same grid and goes from 3 to 2.
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        list_.SetRowDeletion(allowed);
        const int rows = list_.rowCount();
        ClickCell(1, 1);
        // The click opened an editor, where Delete would edit the text; the focus must return to
        // the list for the key to reach the row.
        list_.setFocus();
        QCoreApplication::processEvents();
        Key(Qt::Key_Delete);
        EXPECT_EQ(list_.rowCount(), allowed ? rows - 1 : rows);
    }
    EXPECT_EQ(Text(1, 0), "r2") << "the rows below moved up";
}

}  // namespace
