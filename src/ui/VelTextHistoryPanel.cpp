#include "VelTextHistoryPanel.h"

#include "ui_VelTextHistoryPanel.h"

#include "settings/RakLocalizedString.h"
#include "voice/VelTextHistory.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>

namespace {
const char *kindTitleKey(VelTextHistory::Kind kind)
{
    switch (kind) {
    case VelTextHistory::Kind::Typing:
        return "语音打字";
    case VelTextHistory::Kind::Translation:
        return "语音翻译";
    case VelTextHistory::Kind::Search:
        return "语音搜索";
    }
    return "";
}
} // namespace

VelTextHistoryPanel::VelTextHistoryPanel(VelTextHistory &history, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::VelTextHistoryPanel>())
    , m_history(history)
{
    ui->setupUi(this);
    ui->historyListView->header()->setStretchLastSection(true);
    connect(ui->historyCopyButton, &QPushButton::clicked, this, &VelTextHistoryPanel::copySelected);
    connect(ui->historyDeleteButton, &QPushButton::clicked, this, &VelTextHistoryPanel::deleteSelected);
    connect(ui->historyClearButton, &QPushButton::clicked, this, &VelTextHistoryPanel::clearAll);
    connect(
        ui->historyListView, &QTreeWidget::itemSelectionChanged, this, &VelTextHistoryPanel::updateButtons);
    connect(ui->historyListView, &QTreeWidget::itemDoubleClicked, this, &VelTextHistoryPanel::copySelected);
    connect(&m_history, &VelTextHistory::changed, this, &VelTextHistoryPanel::reloadList);
    initUIData();
}

VelTextHistoryPanel::~VelTextHistoryPanel() = default;

void VelTextHistoryPanel::initUIData()
{
    ui->LeftHistoryTitleLb->setText(localized("最近的文字"));
    ui->historyListView->setHeaderLabels(
        {localized("时间"), localized("类型"), localized("结果"), localized("文字")});
    ui->historyCopyButton->setText(localized("复制"));
    ui->historyDeleteButton->setText(localized("删除"));
    ui->historyClearButton->setText(localized("全部清除"));
    reloadList();
}

void VelTextHistoryPanel::reloadList()
{
    const bool on = m_history.isEnabled();
    ui->historySubtitleLb->setText(on
            ? localized("最近 50 条语音打字、翻译和搜索的文字，只保存在这台电脑上。")
            : localized("保存最近的文字已关闭，可在软件设置中打开。"));
    ui->historyListView->clear();
    for (const VelTextHistory::Entry &entry : m_history.entries()) {
        auto *row = new QTreeWidgetItem(ui->historyListView);
        row->setText(0, entry.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        row->setText(1, localized(kindTitleKey(entry.kind)));
        row->setText(2, localized(VelTextHistory::outcomeTitleKey(entry.outcome)));
        // One line of the list; the whole text is what copy takes.
        row->setText(3, entry.text.left(500).simplified());
        row->setToolTip(3, entry.text.left(2000));
    }
    ui->historyListView->resizeColumnToContents(0);
    ui->historyListView->resizeColumnToContents(1);
    ui->historyListView->resizeColumnToContents(2);
    updateButtons();
}

int VelTextHistoryPanel::selectedRow() const
{
    const QList<QTreeWidgetItem *> selected = ui->historyListView->selectedItems();
    return selected.isEmpty() ? -1 : ui->historyListView->indexOfTopLevelItem(selected.first());
}

void VelTextHistoryPanel::updateButtons()
{
    const bool selected = selectedRow() >= 0;
    ui->historyCopyButton->setEnabled(selected);
    ui->historyDeleteButton->setEnabled(selected);
    ui->historyClearButton->setEnabled(!m_history.entries().isEmpty());
}

void VelTextHistoryPanel::copySelected()
{
    const int row = selectedRow();
    if (row >= 0 && row < m_history.entries().size())
        QGuiApplication::clipboard()->setText(m_history.entries().at(row).text);
}

void VelTextHistoryPanel::deleteSelected()
{
    const int row = selectedRow();
    if (row >= 0)
        m_history.remove(row);
}

void VelTextHistoryPanel::clearAll()
{
    m_history.clear();
}
