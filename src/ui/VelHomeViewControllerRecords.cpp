// The recordings panel of the home view: the device's serial number, the
// logged-in user's recordings with play, share and delete, and the folder
// recordings are kept in.

#include "VelHomeViewController.h"

#include "ui_VelHomeViewController.h"

#include "cloud/VelHomeViewModel.h"
#include "cloud/VelNetBaseScene.h"
#include "device/VelMyUtils.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelSanboxFileManager.h"
#include "settings/VelUserInfoData.h"
#include "ui/VelWindowAlert.h"
#include "util/VelLog.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonDocument>
#include <QPainter>
#include <QTableWidget>
#include <QToolButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <qrencode.h>

namespace {

QString rakAppLocalizedString(const QString &key)
{
    return RakLocalizedString::rakAppLocalizedString(key);
}

enum Column { ColumnTitle, ColumnDate, ColumnContent, ColumnPlay, ColumnShare, ColumnDelete };

std::function<QString(QWidget *, const QString &)> &folderPicker()
{
    static std::function<QString(QWidget *, const QString &)> picker = [](QWidget *parent, const QString &start) {
        QFileDialog dialog(parent);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setDirectory(start);
        dialog.setLabelText(QFileDialog::Accept, RakLocalizedString::rakAppLocalizedString(QStringLiteral("冲冲冲")));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };
    return picker;
}

} // namespace

void VelHomeViewController::setFolderPickerForTesting(std::function<QString(QWidget *, const QString &)> picker)
{
    folderPicker() = std::move(picker);
}

void VelHomeViewController::init_myRecordsView()
{
    QTableWidget *table = ui->recordListTableView;
    const QStringList headers {QStringLiteral("标题"), QStringLiteral("时长"), QStringLiteral("内容"),
        QStringLiteral("播放"), QStringLiteral("分享"), QStringLiteral("删除")};
    QStringList titles;
    for (const QString &key : headers)
        titles << rakAppLocalizedString(key);
    table->setHorizontalHeaderLabels(titles);
    QFont headerFont = table->horizontalHeader()->font();
    headerFont.setPixelSize(15);
    table->horizontalHeader()->setFont(headerFont);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(40);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(ColumnContent, QHeaderView::Stretch);
    table->setColumnWidth(ColumnTitle, 150);
    table->setColumnWidth(ColumnDate, 110);
    for (int column : {ColumnPlay, ColumnShare, ColumnDelete})
        table->setColumnWidth(column, 50);

    ui->LeftDevInfoTitleLb->setText(rakAppLocalizedString(QStringLiteral("设备信息")));
    ui->snTitleLb->setText(rakAppLocalizedString(QStringLiteral("SN序列号")));
    ui->SNCopyBtn->setText(rakAppLocalizedString(QStringLiteral("复制")));
    ui->LeftRecordsTitleLb->setText(rakAppLocalizedString(QStringLiteral("录音记录")));
    ui->saveFilepathTitleLb->setText(rakAppLocalizedString(QStringLiteral("保存路径")));
    ui->saveFilepathSubTitleLb->setText(rakAppLocalizedString(QStringLiteral("录音播放文件的默认保存位置")));
    ui->goFilepathBtn->setText(rakAppLocalizedString(QStringLiteral("前往")));
    ui->changeFolder->setText(rakAppLocalizedString(QStringLiteral("更改")));
    ui->SNLabel->setText(VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().sn());
    reloadRecordsTable();
}

QString VelHomeViewController::getDurationStringByDurationNum(quint64 seconds)
{
    const auto two = [](quint64 value) { return QString::asprintf("%02llu", static_cast<unsigned long long>(value)); };
    const QString h = rakAppLocalizedString(QStringLiteral("小时"));
    const QString m = rakAppLocalizedString(QStringLiteral("分"));
    const QString s = rakAppLocalizedString(QStringLiteral("秒"));
    if (seconds < 60)
        return QStringLiteral("%1 %2").arg(two(seconds), s);
    if (seconds < 3600)
        return QStringLiteral("%1%2 %3%4").arg(two(seconds / 60), m, two(seconds % 60), s);
    return QStringLiteral("%1%2 %3%4 %5%6")
        .arg(two(seconds / 3600), h, two(seconds / 60 % 60), m, two(seconds % 60), s);
}

void VelHomeViewController::httpGetRecords()
{
    // Every fetch replaces the list whole, and only the newest fetch for the
    // user still logged in may do so: an older reply, or one that arrives
    // after a logout or a change of user, is dropped.
    const quint64 fetch = ++m_recordsFetch;
    m_myRecordsList.clear();
    reloadRecordsTable();
    const std::optional<VelUserInfoItem> user = VelUserInfoData::sharedVelUserInfoData().userInfoItem();
    if (!user) {
        emit recordsReloaded();
        return;
    }
    const QString userId = user->userid;
    QPointer<VelHomeViewController> self(this);
    VelHomeViewModel::sharedVelHomeViewModel().httpGetRecordsWithUserId(
        userId, [self, fetch, userId](bool success, const QVariant &result) {
            velLog(QStringLiteral("请求录音列表：%1").arg(success ? QStringLiteral("成功") : QStringLiteral("失败")));
            if (!self)
                return;
            const std::optional<VelUserInfoItem> now = VelUserInfoData::sharedVelUserInfoData().userInfoItem();
            if (fetch != self->m_recordsFetch || !now || now->userid != userId) {
                emit self->staleRecordsReplyDropped();
                return;
            }
            QList<MyRecordItem> records;
            if (success) {
                const QVariant data = result.typeId() == QMetaType::QVariantMap
                    ? result.toMap().value(QStringLiteral("data"))
                    : result;
                for (const QVariant &entry : data.toList())
                    records.prepend(MyRecordItem::modelWithJSON(entry.toMap()));
            }
            self->m_myRecordsList = records;
            self->reloadRecordsTable();
            emit self->recordsReloaded();
        });
}

const MyRecordItem *VelHomeViewController::recordWithId(const QString &recordId) const
{
    for (const MyRecordItem &record : m_myRecordsList)
        if (record.recordId == recordId)
            return &record;
    return nullptr;
}

void VelHomeViewController::reloadRecordsTable()
{
    // The rows and their buttons are rebuilt with the list, and each button
    // names its record by id: a row can never outlive the record behind it.
    QTableWidget *table = ui->recordListTableView;
    table->clearContents();
    table->setRowCount(int(m_myRecordsList.size()));
    VelSanboxFileManager &files = VelSanboxFileManager::sharedManager();
    for (int row = 0; row < m_myRecordsList.size(); ++row) {
        const MyRecordItem &record = m_myRecordsList.at(row);
        auto *title = new QTableWidgetItem(record.recordTitle);
        title->setToolTip(record.recordTitle);
        table->setItem(row, ColumnTitle, title);
        table->setItem(row, ColumnDate,
            new QTableWidgetItem(getDurationStringByDurationNum(quint64(qMax<qlonglong>(0, record.duration.toLongLong())))));
        const QString content = record.translatedText.isEmpty()
            ? record.content
            : QStringLiteral("%1\n\n%2").arg(record.content, record.translatedText);
        auto *text = new QTableWidgetItem(content);
        text->setToolTip(content);
        table->setItem(row, ColumnContent, text);

        const auto addButton = [&](int column, const char *imageName, const char *name,
                                   void (VelHomeViewController::*action)(const QString &)) {
            auto *button = new QToolButton;
            button->setObjectName(QString::fromLatin1(name));
            button->setAutoRaise(true);
            button->setIcon(QIcon(QStringLiteral(":/images/") + QString::fromUtf8(imageName)));
            button->setIconSize(QSize(20, 20));
            button->setProperty("recordId", record.recordId);
            const QString id = record.recordId;
            connect(button, &QToolButton::clicked, this, [this, action, id] { (this->*action)(id); });
            table->setCellWidget(row, column, button);
        };
        const QString local = files.recordingFilePath(record.filename);
        if (!local.isEmpty() && QFileInfo(local).isFile())
            addButton(ColumnPlay, "录音播放", "playButton", &VelHomeViewController::doPlayAction);
        if (!record.audioNetURL.isEmpty())
            addButton(ColumnShare, "录音二维码分享", "shareButton", &VelHomeViewController::doShareAction);
        addButton(ColumnDelete, "录音删除", "deleteButton", &VelHomeViewController::doDeleteVoiceCommand);
    }
}

void VelHomeViewController::doPlayAction(const QString &recordId)
{
    const MyRecordItem *record = recordWithId(recordId);
    if (!record)
        return;
    const QString path = VelSanboxFileManager::sharedManager().recordingFilePath(record->filename);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        velLog(QStringLiteral("录音文件不在录音文件夹中：%1").arg(record->filename));
        return;
    }
    VelMyUtils::openUrl(QUrl::fromLocalFile(path));
}

void VelHomeViewController::doShareAction(const QString &recordId)
{
    const MyRecordItem *record = recordWithId(recordId);
    if (!record)
        return;
    QPointer<VelHomeViewController> self(this);
    VelHomeViewModel::sharedVelHomeViewModel().httpGenerateRecordShareKeyWithRecordId(
        recordId, [self](bool success, const QVariant &result) {
            const QVariantMap reply = result.toMap();
            velLog(QStringLiteral("获取录音分享的Key : %1")
                       .arg(QString::fromUtf8(QJsonDocument::fromVariant(reply).toJson(QJsonDocument::Compact))));
            if (!self)
                return;
            // Only a reply that says it succeeded and carries a code makes a
            // page address; anything else would be a QR code of a dead link.
            const QVariant rc = reply.value(QStringLiteral("rc"));
            const QString code = reply.value(QStringLiteral("data")).toString();
            if (!success || !rc.isValid() || rc.toLongLong() != 0 || code.isEmpty()) {
                VelWindowAlert::showMessgeWithTitle(self->window(), QStringLiteral("分享失败，请稍后再试"),
                    QString(), QStringLiteral("确定"), QString());
                emit self->shareFinished(QString());
                return;
            }
            const QString address = VelNetBaseScene::serviceBaseURL()
                + QStringLiteral("/record-share/index.html?code=")
                + QString::fromLatin1(QUrl::toPercentEncoding(code));
            self->ui->QRCodeImgView->setPixmap(QPixmap::fromImage(qrImageWithContent(address, 200)));
            self->ui->QRCodeImgView->setProperty("address", address);
            self->placeOverlays();
            self->ui->QRCodeView->show();
            self->ui->QRCodeView->raise();
            emit self->shareFinished(address);
        });
}

QImage VelHomeViewController::qrImageWithContent(const QString &content, int size)
{
    const QByteArray bytes = content.toUtf8();
    QRcode *code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()),
        0, QR_ECLEVEL_H);
    if (!code)
        return QImage();
    // A quiet zone of four modules around the code, as readers expect.
    const int modules = code->width + 8;
    const int scale = qMax(1, size / modules);
    QImage image(modules * scale, modules * scale, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + 4) * scale, (y + 4) * scale, scale, scale, Qt::black);
    painter.end();
    QRcode_free(code);
    return image;
}

void VelHomeViewController::doDeleteVoiceCommand(const QString &recordId)
{
    const MyRecordItem *record = recordWithId(recordId);
    if (!record)
        return;
    const QString message = rakAppLocalizedString(QStringLiteral("确定要删除‘%1’？")).arg(record->recordTitle);
    QPointer<VelHomeViewController> self(this);
    VelWindowAlert::showMessgeWithTitle(window(), message, QStringLiteral("取消"), QStringLiteral("确定"),
        QStringLiteral("删除后该记录将消失！"), [self, recordId](qint64 response) {
            if (response != 1001 || !self)
                return;
            VelHomeViewModel::sharedVelHomeViewModel().httpDeleteRecordWithRecordId(
                recordId, [self](bool success, const QVariant &) {
                    if (success && self)
                        self->httpGetRecords();
                });
        });
}

void VelHomeViewController::copySerialNumber()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(ui->SNLabel->text());
    if (clipboard->text() != ui->SNLabel->text()) {
        velLog(QStringLiteral("复制到粘贴板失败！"));
        return;
    }
    ui->SNCopyBtn->setText(rakAppLocalizedString(QStringLiteral("已复制")));
    QPointer<QPushButton> button(ui->SNCopyBtn);
    QTimer::singleShot(2000, this, [button] {
        if (button)
            button->setText(RakLocalizedString::rakAppLocalizedString(QStringLiteral("复制")));
    });
}

void VelHomeViewController::openRecordsFolder()
{
    VelMyUtils::openUrl(QUrl::fromLocalFile(VelSanboxFileManager::sharedManager().recordingsDirectory()));
}

void VelHomeViewController::changeFolderAction()
{
    VelSanboxFileManager &files = VelSanboxFileManager::sharedManager();
    const QString start = files.getDocumentPath();
    const QString chosen = folderPicker()(window(), start);
    if (chosen.isEmpty())
        return;
    // Kept: new recordings go there and are played from there, also after a restart.
    files.setRecordingsDirectory(chosen);
    velLog(QStringLiteral("录音保存路径：%1").arg(chosen));
    ui->recordFilePathLabel->setText(chosen);
    ui->recordFilePathLabel->setToolTip(chosen);
    reloadRecordsTable();
}
