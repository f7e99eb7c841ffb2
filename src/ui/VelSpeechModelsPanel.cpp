#include "VelSpeechModelsPanel.h"

#include "ui_VelSpeechModelsPanel.h"

#include "settings/RakLocalizedString.h"
#include "speech/VelModelCatalog.h"
#include "speech/VelModelDownloads.h"
#include "speechmodel/VelSpeechModelFile.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace {

std::function<QString(QWidget *)> &fileChooser()
{
    static std::function<QString(QWidget *)> chooser;
    return chooser;
}

QString text(const char *key)
{
    return RakLocalizedString::rakAppLocalizedString(QString::fromUtf8(key));
}

QString megabytes(qint64 bytes)
{
    return text("%1 MB").arg(double(bytes) / 1e6, 0, 'f', bytes < 10000000 ? 1 : 0);
}

QString languageNames(const QStringList &languages)
{
    QStringList names;
    for (const QString &language : languages)
        names.append(language == QLatin1String("zh") ? text("中文") : text("英文"));
    return names.join(text("、"));
}

QString duration(double seconds)
{
    if (seconds < 0)
        return QString();
    const qint64 whole = qint64(std::ceil(seconds));
    if (whole < 60)
        return text("%1 秒").arg(whole);
    return text("%1 分 %2 秒").arg(whole / 60).arg(whole % 60);
}

QString problemWords(VelSpeechModelFile::Problem problem)
{
    switch (problem) {
    case VelSpeechModelFile::Problem::Missing:
        return text("文件不存在");
    case VelSpeechModelFile::Problem::Unreadable:
        return text("文件无法读取");
    case VelSpeechModelFile::Problem::NotAModel:
        return text("这个文件不是语音模型");
    case VelSpeechModelFile::Problem::Truncated:
        return text("模型文件不完整");
    case VelSpeechModelFile::Problem::UnknownShape:
        return text("无法使用这种结构的模型");
    case VelSpeechModelFile::Problem::None:
        break;
    }
    return QString();
}

} // namespace

struct VelSpeechModelsPanel::OfferRow {
    VelModelOffer offer;
    QLabel *name = nullptr;
    QLabel *cost = nullptr;
    QPushButton *download = nullptr;
    QPushButton *cancel = nullptr;
    QProgressBar *progress = nullptr;
    QLabel *status = nullptr;
};

void VelSpeechModelsPanel::setFileChooserForTesting(std::function<QString(QWidget *)> chooser)
{
    fileChooser() = std::move(chooser);
}

VelSpeechModelsPanel::VelSpeechModelsPanel(VelModelDownloads &downloads, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::VelSpeechModelsPanel>())
    , m_downloads(downloads)
{
    ui->setupUi(this);
    buildOfferRows();
    initUIData();
    connect(ui->chooseFileButton, &QPushButton::clicked, this, [this] {
        const QString path = fileChooser() ? fileChooser()(this)
                                           : QFileDialog::getOpenFileName(this, text("选择语音模型文件"),
                                               QDir::homePath(), text("语音模型 (*.bin);;所有文件 (*)"));
        if (!path.isEmpty())
            chooseModelFile(path);
    });
    connect(ui->useModelButton, &QPushButton::clicked, this, &VelSpeechModelsPanel::useSelectedInstalled);
    connect(ui->installedList, &QTreeWidget::itemSelectionChanged, this,
        [this] { ui->useModelButton->setEnabled(!ui->installedList->selectedItems().isEmpty()); });
    connect(&m_downloads, &VelModelDownloads::progressChanged, this, &VelSpeechModelsPanel::showProgress);
    connect(&m_downloads, &VelModelDownloads::finished, this, [this](const QString &file, bool ok) {
        showProgress(file);
        if (ok)
            reloadInstalled();
    });
    VelNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VelNotification::kNotiChangeUILanguage), this, [this] { initUIData(); });
}

VelSpeechModelsPanel::~VelSpeechModelsPanel() = default;

void VelSpeechModelsPanel::buildOfferRows()
{
    int line = 0;
    for (const VelModelOffer &offer : VelModelCatalog::offers()) {
        // Mandarin needs a multilingual model; the English-only ones stay
        // reachable through "Choose a file…".
        if (!offer.multilingual)
            continue;
        auto row = std::make_unique<OfferRow>();
        row->offer = offer;
        row->name = new QLabel(ui->offeredView);
        row->name->setStyleSheet(QStringLiteral("font-weight:bold;"));
        row->cost = new QLabel(ui->offeredView);
        row->cost->setWordWrap(true);
        row->download = new QPushButton(ui->offeredView);
        row->cancel = new QPushButton(ui->offeredView);
        row->progress = new QProgressBar(ui->offeredView);
        row->progress->setRange(0, 1000);
        row->progress->setTextVisible(false);
        row->status = new QLabel(ui->offeredView);
        row->status->setWordWrap(true);
        row->name->setObjectName(QStringLiteral("offerName_%1").arg(offer.size));
        row->download->setObjectName(QStringLiteral("downloadButton_%1").arg(offer.size));
        row->cancel->setObjectName(QStringLiteral("cancelButton_%1").arg(offer.size));
        row->progress->setObjectName(QStringLiteral("downloadProgress_%1").arg(offer.size));
        row->status->setObjectName(QStringLiteral("downloadStatus_%1").arg(offer.size));
        ui->offeredLayout->addWidget(row->name, line, 0);
        ui->offeredLayout->addWidget(row->download, line, 1);
        ui->offeredLayout->addWidget(row->cancel, line, 2);
        ui->offeredLayout->addWidget(row->cost, line + 1, 0, 1, 3);
        ui->offeredLayout->addWidget(row->progress, line + 2, 0);
        ui->offeredLayout->addWidget(row->status, line + 2, 1, 1, 2);
        ui->offeredLayout->setColumnStretch(0, 1);
        const QString file = offer.file;
        connect(row->download, &QPushButton::clicked, this, [this, file] { m_downloads.start(file); });
        connect(row->cancel, &QPushButton::clicked, this, [this, file] { m_downloads.cancel(file); });
        m_rows.push_back(std::move(row));
        line += 3;
    }
}

void VelSpeechModelsPanel::initUIData()
{
    setWindowTitle(text("语音识别"));
    ui->modelsTitleLb->setText(text("语音识别"));
    ui->installedTitleLb->setText(text("已安装的模型"));
    ui->offeredTitleLb->setText(text("可下载的模型"));
    ui->installedList->setHeaderLabels({text("名称"), text("大小"), text("语言"), text("使用中")});
    ui->installedList->setAccessibleName(text("已安装的模型"));
    ui->useModelButton->setText(text("使用此模型"));
    ui->useModelButton->setAccessibleName(text("使用所选的模型"));
    ui->chooseFileButton->setText(text("选择文件…"));
    ui->chooseFileButton->setAccessibleName(text("选择已有的模型文件"));
    for (const auto &row : m_rows) {
        const VelModelOffer &offer = row->offer;
        row->name->setText(text("%1 · %2").arg(offer.size, megabytes(offer.bytes)));
        QString cost = text("双核电脑单线程：30 秒音频编码约 %1 秒").arg(offer.encodeSeconds);
        if (offer.decodeSeconds > 0)
            cost += text("，5 秒语音识别约 %1 秒").arg(offer.decodeSeconds);
        cost += offer.memoryMaxMb > 0
            ? text("；内存约 %1–%2 MB").arg(offer.memoryMinMb).arg(offer.memoryMaxMb)
            : text("；内存约 %1 MB 以上").arg(offer.memoryMinMb);
        cost += text("；语言：%1")
                    .arg(languageNames(offer.multilingual
                            ? QStringList {QStringLiteral("zh"), QStringLiteral("en")}
                            : QStringList {QStringLiteral("en")}));
        row->cost->setText(cost);
        row->cancel->setText(text("取消"));
        row->cancel->setAccessibleName(text("取消下载 %1").arg(offer.file));
        row->progress->setAccessibleName(text("%1 的下载进度").arg(offer.file));
        showProgress(offer.file);
    }
    reloadInstalled();
}

void VelSpeechModelsPanel::reloadInstalled()
{
    const QString selected = VelModelCatalog::selectedPath();
    const QDir folder(VelModelCatalog::modelsFolder());
    QStringList paths;
    for (const QString &name : folder.entryList({QStringLiteral("*.bin")}, QDir::Files, QDir::Name))
        paths.append(folder.absoluteFilePath(name));
    // A chosen file may live anywhere.
    if (!selected.isEmpty() && !paths.contains(selected))
        paths.append(selected);
    ui->installedList->clear();
    for (const QString &path : std::as_const(paths)) {
        const VelSpeechModelFile model = VelSpeechModelFile::inspect(path);
        auto *item = new QTreeWidgetItem(ui->installedList);
        item->setText(0, QFileInfo(path).fileName());
        item->setToolTip(0, path);
        item->setData(0, Qt::UserRole, path);
        item->setText(1, megabytes(model.bytes));
        item->setText(2, model.ok() ? languageNames(model.languages()) : problemWords(model.problem));
        item->setText(3, path == selected ? text("✓") : QString());
        item->setData(3, Qt::AccessibleTextRole, path == selected ? text("使用中") : QString());
        if (!model.ok())
            item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
    }
    for (int column = 0; column < ui->installedList->columnCount(); ++column)
        ui->installedList->resizeColumnToContents(column);
    ui->useModelButton->setEnabled(!ui->installedList->selectedItems().isEmpty());

    const VelSpeechModelFile chosen
        = selected.isEmpty() ? VelSpeechModelFile() : VelSpeechModelFile::inspect(selected);
    if (chosen.ok())
        ui->engineLb->setText(
            text("正在使用：Whisper 模型 %1（%2），语言：%3")
                .arg(QFileInfo(selected).fileName(), chosen.size, languageNames(chosen.languages())));
    else
        ui->engineLb->setText(
            text("正在使用：内置的离线识别，语言：英文。要识别中文，请下载或选择一个模型。"));
}

void VelSpeechModelsPanel::chooseModelFile(const QString &path)
{
    const VelSpeechModelFile model = VelSpeechModelFile::inspect(path);
    if (!model.ok()) {
        velLog(QStringLiteral("选择的模型文件不可用：%1：%2").arg(path, model.problemText));
        showStatus(text("无法使用 %1：%2").arg(QFileInfo(path).fileName(), problemWords(model.problem)));
        return;
    }
    useModel(QFileInfo(path).absoluteFilePath());
}

void VelSpeechModelsPanel::useSelectedInstalled()
{
    const QList<QTreeWidgetItem *> items = ui->installedList->selectedItems();
    if (!items.isEmpty())
        chooseModelFile(items.first()->data(0, Qt::UserRole).toString());
}

void VelSpeechModelsPanel::useModel(const QString &path)
{
    QString error;
    if (!VelModelCatalog::setSelectedPath(path, &error)) {
        velLog(QStringLiteral("无法记录选择的模型：%1").arg(error));
        showStatus(text("无法保存选择：%1").arg(error));
        return;
    }
    velLog(QStringLiteral("选择的模型：%1").arg(path));
    showStatus(text("下一次语音识别将使用 %1").arg(QFileInfo(path).fileName()));
    reloadInstalled();
}

void VelSpeechModelsPanel::showStatus(const QString &words)
{
    ui->statusLb->setText(words);
    ui->statusLb->setAccessibleName(words);
}

const VelSpeechModelsPanel::OfferRow *VelSpeechModelsPanel::row(const QString &file) const
{
    for (const auto &row : m_rows) {
        if (row->offer.file == file)
            return row.get();
    }
    return nullptr;
}

void VelSpeechModelsPanel::showProgress(const QString &file)
{
    const OfferRow *shown = row(file);
    if (!shown)
        return;
    const VelModelDownloads::Progress now = m_downloads.progress(file);
    using State = VelModelDownloads::State;
    const bool running
        = now.state == State::Running || now.state == State::Hashing || now.state == State::Finishing;
    const bool installed = QFileInfo::exists(QDir(VelModelCatalog::modelsFolder()).filePath(file));
    shown->download->setEnabled(!running);
    shown->download->setText(now.state == State::Interrupted ? text("继续下载")
            : installed                                      ? text("重新下载")
                                                             : text("下载"));
    shown->download->setAccessibleName(shown->download->text() + QLatin1Char(' ') + file);
    shown->cancel->setVisible(running || now.state == State::Interrupted);
    shown->progress->setVisible(running || now.state == State::Interrupted);
    shown->progress->setValue(now.total > 0 ? int(now.done * 1000 / now.total) : 0);
    QString words;
    if (now.state == State::Hashing) {
        words = text("正在检查已下载的部分…");
    } else if (now.state == State::Finishing) {
        words = text("校验通过，正在保存…");
    } else if (now.state == State::Running) {
        words = text("%1 / %2").arg(megabytes(now.done), megabytes(now.total));
        if (now.bytesPerSecond > 0)
            words += text("，%1/秒，剩余 %2")
                         .arg(megabytes(qint64(now.bytesPerSecond)), duration(now.secondsLeft));
    } else if (now.state == State::Interrupted) {
        words = now.message.isEmpty()
            ? text("已下载 %1 / %2，可以继续下载").arg(megabytes(now.done), megabytes(now.total))
            : now.message;
    } else if (now.state == State::Failed) {
        words = now.message;
    } else if (now.state == State::Done) {
        words = text("已下载");
    }
    shown->status->setText(words);
    shown->status->setAccessibleName(words);
}

QPushButton *VelSpeechModelsPanel::downloadButton(const QString &file) const
{
    const OfferRow *found = row(file);
    return found ? found->download : nullptr;
}

QPushButton *VelSpeechModelsPanel::cancelButton(const QString &file) const
{
    const OfferRow *found = row(file);
    return found ? found->cancel : nullptr;
}

QProgressBar *VelSpeechModelsPanel::progressBar(const QString &file) const
{
    const OfferRow *found = row(file);
    return found ? found->progress : nullptr;
}

QLabel *VelSpeechModelsPanel::downloadStatusLabel(const QString &file) const
{
    const OfferRow *found = row(file);
    return found ? found->status : nullptr;
}
