#pragma once

#include "cloud/MyRecordItem.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <vector>

// The logged-in user's recordings as the recordings panel shows them: title,
// duration, text, and the play, share and delete buttons. The rows are handed
// to the view a page at a time as it scrolls, so a list of any length opens at
// once; nothing is built per cell.
class VelRecordsListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        ColumnTitle,
        ColumnDuration,
        ColumnContent,
        ColumnPlay,
        ColumnShare,
        ColumnDelete,
        ColumnCount
    };
    // Whether the row has a button in this column (bool).
    static constexpr int ButtonRole = Qt::UserRole + 1;
    static constexpr int RecordIdRole = Qt::UserRole + 2;
    static constexpr int kPageSize = 200;

    explicit VelRecordsListModel(QObject *parent = nullptr);

    void setRecords(QList<MyRecordItem> records);
    const QList<MyRecordItem> &records() const { return m_records; }
    void setHeaderTitles(const QStringList &titles);
    // The local files may have come or gone (a folder change): Play is
    // looked up again.
    void refreshPlayable();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // The duration text: "05 秒", "01分 01秒", "01小时 00分 00秒".
    static QString durationText(quint64 seconds);

private:
    bool playable(int row) const;

    QList<MyRecordItem> m_records;
    int m_shown = 0;
    QStringList m_titles;
    // Per row: 0 not looked up yet, 1 playable, 2 not.
    mutable std::vector<quint8> m_playable;
};

// Draws a row's buttons as icons and turns a click on one into clicked().
class VelRecordButtonDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(
        QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

signals:
    void clicked(const QString &recordId, int column);
};
