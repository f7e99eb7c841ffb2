#include "VelRecordsListModel.h"

#include "settings/RakLocalizedString.h"
#include "settings/VelSanboxFileManager.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QThreadPool>

#include <utility>

namespace {
// A cell shows the start of a long text; the whole text is in the record.
constexpr int kCellTextLimit = 300;

QString cellText(const QString &text)
{
    return text.size() > kCellTextLimit ? text.left(kCellTextLimit) + QChar(0x2026) : text;
}

const char *iconName(int column)
{
    switch (column) {
    case VelRecordsListModel::ColumnPlay:
        return "录音播放";
    case VelRecordsListModel::ColumnShare:
        return "录音二维码分享";
    default:
        return "录音删除";
    }
}
} // namespace

VelRecordsListModel::VelRecordsListModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void VelRecordsListModel::setRecords(QList<MyRecordItem> records)
{
    beginResetModel();
    QList<MyRecordItem> old = std::exchange(m_records, std::move(records));
    // Freeing a long list takes a while: the background queue does it.
    if (old.size() > kPageSize)
        QThreadPool::globalInstance()->start([old = std::move(old)]() mutable { old.clear(); });
    m_shown = int(qMin<qsizetype>(kPageSize, m_records.size()));
    m_playable.assign(size_t(m_records.size()), 0);
    endResetModel();
}

void VelRecordsListModel::setHeaderTitles(const QStringList &titles)
{
    m_titles = titles;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

void VelRecordsListModel::refreshPlayable()
{
    std::fill(m_playable.begin(), m_playable.end(), quint8(0));
    if (m_shown > 0)
        emit dataChanged(index(0, ColumnPlay), index(m_shown - 1, ColumnPlay));
}

int VelRecordsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_shown;
}

int VelRecordsListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

bool VelRecordsListModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_shown < m_records.size();
}

void VelRecordsListModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    const int more = int(qMin<qsizetype>(kPageSize, m_records.size() - m_shown));
    beginInsertRows({}, m_shown, m_shown + more - 1);
    m_shown += more;
    endInsertRows();
}

bool VelRecordsListModel::playable(int row) const
{
    if (m_playable[size_t(row)] == 0) {
        const QString path
            = VelSanboxFileManager::sharedManager().playableRecordingPath(m_records.at(row).filename);
        m_playable[size_t(row)] = path.isEmpty() ? 2 : 1;
    }
    return m_playable[size_t(row)] == 1;
}

QVariant VelRecordsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown)
        return {};
    const MyRecordItem &record = m_records.at(index.row());
    const int column = index.column();
    if (role == RecordIdRole)
        return record.recordId;
    if (role == ButtonRole) {
        switch (column) {
        case ColumnPlay:
            return playable(index.row());
        case ColumnShare:
            return !record.audioNetURL.isEmpty();
        case ColumnDelete:
            return true;
        default:
            return false;
        }
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (column) {
    case ColumnTitle:
        return cellText(record.recordTitle);
    case ColumnDuration:
        return role == Qt::DisplayRole
            ? durationText(quint64(qMax<qlonglong>(0, record.duration.toLongLong())))
            : QVariant();
    case ColumnContent:
        return cellText(record.translatedText.isEmpty()
                ? record.content
                : QStringLiteral("%1\n\n%2").arg(record.content, record.translatedText));
    default:
        return {};
    }
}

QVariant VelRecordsListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_titles.size())
        return m_titles.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QString VelRecordsListModel::durationText(quint64 seconds)
{
    const auto two
        = [](quint64 value) { return QString::asprintf("%02llu", static_cast<unsigned long long>(value)); };
    const auto word
        = [](const char *key) { return RakLocalizedString::rakAppLocalizedString(QString::fromUtf8(key)); };
    if (seconds < 60)
        return QStringLiteral("%1 %2").arg(two(seconds), word("秒"));
    if (seconds < 3600)
        return QStringLiteral("%1%2 %3%4").arg(two(seconds / 60), word("分"), two(seconds % 60), word("秒"));
    return QStringLiteral("%1%2 %3%4 %5%6")
        .arg(two(seconds / 3600), word("小时"), two(seconds / 60 % 60), word("分"), two(seconds % 60),
            word("秒"));
}

void VelRecordButtonDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.column() < VelRecordsListModel::ColumnPlay) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    if (!index.data(VelRecordsListModel::ButtonRole).toBool())
        return;
    static QHash<int, QIcon> icons;
    QIcon &icon = icons[index.column()];
    if (icon.isNull())
        icon = QIcon(QStringLiteral(":/images/") + QString::fromUtf8(iconName(index.column())));
    const QRect target(option.rect.center() - QPoint(10, 10), QSize(20, 20));
    icon.paint(painter, target);
}

bool VelRecordButtonDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (index.column() >= VelRecordsListModel::ColumnPlay && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton
        && option.rect.contains(static_cast<QMouseEvent *>(event)->position().toPoint())
        && index.data(VelRecordsListModel::ButtonRole).toBool()) {
        emit clicked(index.data(VelRecordsListModel::RecordIdRole).toString(), index.column());
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}
