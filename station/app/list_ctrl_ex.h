// The per-port list of the main window: a report view whose progress column
// shows one progress bar in every fully visible row, at the number its cell
// holds (the percentage "ConfigureMessage" wrote there).
#pragma once

#include <QProgressBar>
#include <QString>
#include <QTableWidget>
#include <vector>

namespace station {

class CListCtrlEx : public QTableWidget {
public:
    // Bars take the ids kFirstBarId + row.
    static constexpr int kFirstBarId = 1024;

    explicit CListCtrlEx(QWidget* parent = nullptr);
    ~CListCtrlEx() override;

    // The column drawn as bars; its owner sets it (2, the "Status" column).
    int progressColumn = 0;

    // The list-control calls the station makes.
    int InsertColumn(int column, const QString& title);
    void SetColumnWidth(int column, int width);
    int InsertItem(int row, const QString& text);
    void SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    int GetItemCount() const { return rowCount(); }
    void DeleteAllItems();

    // The bars shown now, in row order.
    const std::vector<QProgressBar*>& ProgressBars() const { return progressBars_; }
    // Drops every bar and makes one per fully visible row. Runs whenever
    // what the bars show may have changed: a cell, the scroll position, a
    // column's width, the size.
    void UpdateProgressBars();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void DropProgressBars();

    std::vector<QProgressBar*> progressBars_;
    std::vector<QMetaObject::Connection> updates_;
};

}  // namespace station
