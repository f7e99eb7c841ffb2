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
#include "ui/VelRecordsListModel.h"
#include "ui/VelWindowAlert.h"
#include "util/VelLog.h"
#include "util/VelMainThread.h"
#include "util/VelTextBounds.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QStandardPaths>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <qrencode.h>

namespace {

// Local wrapper so the panel's texts all go through the interface language.
QString rakAppLocalizedString(const QString &key)
{
    return RakLocalizedString::rakAppLocalizedString(key);
}

// The columns in their display order. The header titles and the widths set in init_myRecordsView
// follow this order.
enum Column { ColumnTitle, ColumnDate, ColumnContent, ColumnPlay, ColumnShare, ColumnDelete };

// The longest share code taken from the service, and the longest file name
// written to the log.
constexpr qsizetype kShareCodeLimit = VelTextBounds::kShareCode;
constexpr qsizetype kLoggedNameLimit = VelTextBounds::kFileName;

// Cuts a record's texts to what the list takes; a file name longer than any
// file can have names no recording of ours and is dropped. Returns how many
// texts were cut.
int boundRecordTexts(MyRecordItem &record)
{
    // Each field adds what VelTextBounds::cut reports for it, so the sum counts only the texts
    // that were actually shortened.
    int cut = 0;
    cut += VelTextBounds::cut(record.recordTitle, VelTextBounds::kTitle);
    cut += VelTextBounds::cut(record.content, VelTextBounds::kNotes);
    cut += VelTextBounds::cut(record.translatedText, VelTextBounds::kNotes);
    cut += VelTextBounds::cut(record.audioNetURL, VelTextBounds::kTitle);
    cut += VelTextBounds::cut(record.recordId, VelTextBounds::kVersion);
    cut += VelTextBounds::cut(record.duration, VelTextBounds::kVersion);
    // The file name is cleared, not shortened, so a cut name can never point at another file.
    if (record.filename.size() > VelTextBounds::kFileName) {
        record.filename.clear();
        ++cut;
    }
    return cut;
}

std::function<QString(QWidget *, const QString &)> &folderPicker()
{
    // A static function object: a test can replace it, and that replacement is used by every later
    // call. The default runs a modal folder dialog that starts at the given folder.
    static std::function<QString(QWidget *, const QString &)> picker = [](QWidget *parent, const QString &start) {
        QFileDialog dialog(parent);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setDirectory(start);
        dialog.setLabelText(QFileDialog::Accept, RakLocalizedString::rakAppLocalizedString(QStringLiteral("冲冲冲")));
        // Cancelling, or accepting with nothing chosen, returns empty, and the caller treats empty
        // as no change.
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
    QTableView *table = ui->recordListTableView;
    // The model is owned by this view and lives as long as it does.
    m_recordsModel = new VelRecordsListModel(this);
    const QStringList headers {QStringLiteral("标题"), QStringLiteral("时长"), QStringLiteral("内容"),
        QStringLiteral("播放"), QStringLiteral("分享"), QStringLiteral("删除")};
    QStringList titles;
    for (const QString &key : headers)
        titles << rakAppLocalizedString(key);
    m_recordsModel->setHeaderTitles(titles);
    table->setModel(m_recordsModel);
    // The delegate draws the button cells and reports clicks by record id and column, so a click
    // does not depend on the row staying where it was.
    auto *buttons = new VelRecordButtonDelegate(table);
    table->setItemDelegate(buttons);
    connect(buttons, &VelRecordButtonDelegate::clicked, this, [this](const QString &recordId, int column) {
        if (column == VelRecordsListModel::ColumnPlay)
            doPlayAction(recordId);
        else if (column == VelRecordsListModel::ColumnShare)
            doShareAction(recordId);
        else if (column == VelRecordsListModel::ColumnDelete)
            doDeleteVoiceCommand(recordId);
    });
    QFont headerFont = table->horizontalHeader()->font();
    headerFont.setPixelSize(15);
    table->horizontalHeader()->setFont(headerFont);
    table->verticalHeader()->hide();
    // Every row has the same height: the view never measures the rows.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(40);
    table->setWordWrap(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every column keeps its set width except the content column, which takes up the remaining
    // space.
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
    // The serial number is taken from the stored device info once, when the panel is built.
    ui->SNLabel->setText(VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().sn());
    reloadRecordsTable();
}

QString VelHomeViewController::getDurationStringByDurationNum(quint64 seconds)
{
    return VelRecordsListModel::durationText(seconds);
}

const QList<MyRecordItem> &VelHomeViewController::myRecordsList() const
{
    return m_recordsModel->records();
}

void VelHomeViewController::httpGetRecords()
{
    // Every fetch replaces the list whole, and only the newest fetch for the
    // user still logged in may do so: an older reply, or one that arrives
    // after a logout or a change of user, is dropped.
    const quint64 fetch = ++m_recordsFetch;
    m_recordsModel->setRecords({});
    const std::optional<VelUserInfoItem> user = VelUserInfoData::sharedVelUserInfoData().userInfoItem();
    // With no user logged in, the empty list is final and is reported as a reload.
    if (!user) {
        emit recordsReloaded();
        return;
    }
    const QString userId = user->userid;
    QPointer<VelHomeViewController> self(this);
    VelHomeViewModel::sharedVelHomeViewModel().httpGetRecordsWithUserId(
        userId, [self, fetch, userId](bool success, const QVariant &result) {
            velLog(QStringLiteral("请求录音列表：%1").arg(success ? QStringLiteral("成功") : QStringLiteral("失败")));
            // The view may be gone by the time the reply arrives. The QPointer then reads null and
            // the reply is only logged.
            if (!self)
                return;
            const std::optional<VelUserInfoItem> now = VelUserInfoData::sharedVelUserInfoData().userInfoItem();
            // Three cases make a reply stale: a newer fetch has started, nobody is logged in, or
            // someone else is.
            if (fetch != self->m_recordsFetch || !now || now->userid != userId) {
                emit self->staleRecordsReplyDropped();
                return;
            }
            // A failed request shows an empty list and still emits recordsReloaded, through
            // showRecords.
            if (!success) {
                self->showRecords({});
                return;
            }
            // A long list is read into records away from the main thread,
            // which goes on answering while it is.
            const QVariant data = result.typeId() == QMetaType::QVariantMap
                ? result.toMap().value(QStringLiteral("data"))
                : result;
            QThreadPool::globalInstance()->start([self, fetch, data] {
                const QVariantList entries = data.toList();
                QList<MyRecordItem> records;
                records.reserve(entries.size());
                // Newest first: the reply lists them oldest first.
                qsizetype cut = 0;
                for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
                    MyRecordItem record = MyRecordItem::modelWithJSON(it->toMap());
                    cut += boundRecordTexts(record);
                    records.append(std::move(record));
                }
                if (cut > 0)
                    velLog(QStringLiteral("录音列表中有 %1 段过长的文字，已截断").arg(cut));
                // The parsed records are moved to the main thread, because the model may be
                // touched only there.
                VelMainThread::post([self, fetch, records = std::move(records)]() mutable {
                    if (!self)
                        return;
                    // A newer fetch may have started while parsing ran, so the fetch number is
                    // checked again before the list is replaced.
                    if (fetch != self->m_recordsFetch) {
                        emit self->staleRecordsReplyDropped();
                        return;
                    }
                    self->showRecords(std::move(records));
                });
            });
        });
}

void VelHomeViewController::showRecords(QList<MyRecordItem> records)
{
    // The list is replaced whole, and recordsReloaded tells any listener that it changed.
    m_recordsModel->setRecords(std::move(records));
    emit recordsReloaded();
}

const MyRecordItem *VelHomeViewController::recordWithId(const QString &recordId) const
{
    // A linear search over the model's list. The pointer it returns is valid only until that list
    // is next replaced.
    for (const MyRecordItem &record : myRecordsList())
        if (record.recordId == recordId)
            return &record;
    return nullptr;
}

QJsonObject VelHomeViewController::recordsPanelState() const
{
    // Where on the screen a point of a widget is, for a pointer to click.
    const auto at = [](const QWidget *widget, QPoint point) {
        const QPoint global = widget->mapToGlobal(point);
        return QJsonArray {global.x(), global.y()};
    };
    QJsonObject state;
    // The panel counts as shown only when its page is current and the view itself is visible.
    state.insert(
        QStringLiteral("shown"), ui->panelStack->currentWidget() == ui->myDeviceSetView && isVisible());
    // Row 3 of the left menu opens this panel, and its centre is reported in screen coordinates.
    if (QListWidgetItem *entry = ui->leftMenuTableView->item(3))
        state.insert(QStringLiteral("menuAt"),
            at(ui->leftMenuTableView->viewport(), ui->leftMenuTableView->visualItemRect(entry).center()));
    state.insert(QStringLiteral("count"), m_recordsModel->records().size());
    state.insert(QStringLiteral("rowsInView"), m_recordsModel->rowCount());
    // The first rows only: a list may hold any number of records.
    const QTableView *table = ui->recordListTableView;
    QJsonArray rows;
    for (int row = 0; row < qMin(m_recordsModel->rowCount(), 10); ++row) {
        const MyRecordItem &record = m_recordsModel->records().at(row);
        // The id and file name are cut to 64 characters, and only the lengths of the title and
        // content are reported, so the state stays small.
        QJsonObject entry {{QStringLiteral("id"), record.recordId.left(64)},
            {QStringLiteral("file"), record.filename.left(64)},
            {QStringLiteral("titleLength"), record.recordTitle.size()},
            {QStringLiteral("contentLength"), record.content.size()},
            {QStringLiteral("play"),
                m_recordsModel->index(row, VelRecordsListModel::ColumnPlay)
                    .data(VelRecordsListModel::ButtonRole)
                    .toBool()}};
        const QModelIndex share = m_recordsModel->index(row, VelRecordsListModel::ColumnShare);
        const QRect cell = table->visualRect(share);
        // A share point is reported only when the button is drawn and its whole cell lies inside
        // the viewport, so clicking that point hits the button.
        if (table->isVisible() && share.data(VelRecordsListModel::ButtonRole).toBool()
            && table->viewport()->rect().contains(cell))
            entry.insert(QStringLiteral("shareAt"), at(table->viewport(), cell.center()));
        rows.append(entry);
    }
    state.insert(QStringLiteral("rows"), rows);
    state.insert(QStringLiteral("qrShown"), ui->QRCodeView->isVisible());
    return state;
}

void VelHomeViewController::reloadRecordsTable()
{
    // Called again after a change of folder, so the play column follows the folder now in use.
    m_recordsModel->refreshPlayable();
}

void VelHomeViewController::doPlayAction(const QString &recordId)
{
    const MyRecordItem *record = recordWithId(recordId);
    if (!record)
        return;
    // An empty path means the file is not in the recordings folder, so there is nothing to play.
    const QString path = VelSanboxFileManager::sharedManager().playableRecordingPath(record->filename);
    if (path.isEmpty()) {
        // The name is cut before logging, so a long name cannot flood the log.
        velLog(QStringLiteral("录音文件不在录音文件夹中：%1").arg(record->filename.left(kLoggedNameLimit)));
        return;
    }
    // The audio player, not whatever the desktop would pick for the file.
    VelMyUtils::openFileAs(path, QStringLiteral("audio/x-wav"));
}

void VelHomeViewController::doShareAction(const QString &recordId)
{
    const MyRecordItem *record = recordWithId(recordId);
    if (!record)
        return;
    QPointer<VelHomeViewController> self(this);
    VelHomeViewModel::sharedVelHomeViewModel().httpGenerateRecordShareKeyWithRecordId(
        recordId, [self](bool success, const QVariant &result) {
            // The reply is logged before the view is checked, so even a reply that is dropped is
            // still recorded.
            const QVariantMap reply = result.toMap();
            velLog(QStringLiteral("获取录音分享的Key : %1")
                       .arg(QString::fromUtf8(QJsonDocument::fromVariant(reply).toJson(QJsonDocument::Compact))));
            if (!self)
                return;
            // Only a reply that says it succeeded and carries a code makes a
            // page address; anything else would be a QR code of a dead link.
            const QVariant rc = reply.value(QStringLiteral("rc"));
            const QString code = reply.value(QStringLiteral("data")).toString();
            // Every failure tells the user and ends the share with an empty address, so the
            // shareFinished signal is always emitted once per reply.
            const auto refuse = [self] {
                VelWindowAlert::showMessgeWithTitle(self->window(), QStringLiteral("分享失败，请稍后再试"),
                    QString(), QStringLiteral("确定"), QString());
                emit self->shareFinished(QString());
            };
            if (!success || !rc.isValid() || rc.toLongLong() != 0 || code.isEmpty()) {
                refuse();
                return;
            }
            // A cut code would be a dead link: a code longer than any the
            // service issues is refused whole.
            if (code.size() > kShareCodeLimit) {
                velLog(QStringLiteral("分享码过长（%1 个字符），不生成二维码").arg(code.size()));
                refuse();
                return;
            }
            // The code is percent-encoded, so any character in it stays inside the query value.
            const QString address = VelNetBaseScene::serviceBaseURL()
                + QStringLiteral("/record-share/index.html?code=")
                + QString::fromLatin1(QUrl::toPercentEncoding(code));
            // The image is requested at 200 pixels, so the result is 200 pixels or a little less.
            const QImage qr = qrImageWithContent(address, 200);
            // A null image means the address did not fit in a QR code. That is refused like any
            // other failure.
            if (qr.isNull()) {
                velLog(QStringLiteral("分享地址无法编码为二维码（%1 字节）").arg(address.toUtf8().size()));
                refuse();
                return;
            }
            self->ui->QRCodeImgView->setPixmap(QPixmap::fromImage(qr));
            self->ui->QRCodeImgView->setProperty("address", address);
            // The overlays are placed first, so the QR view appears in position and above the
            // panel.
            self->placeOverlays();
            self->ui->QRCodeView->show();
            self->ui->QRCodeView->raise();
            emit self->shareFinished(address);
        });
}

QImage VelHomeViewController::qrImageWithContent(const QString &content, int size)
{
    const QByteArray bytes = content.toUtf8();
    // Version 0 lets the library pick the smallest symbol that fits, at the highest
    // error-correction level. Content too long for any symbol gives null.
    QRcode *code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()),
        0, QR_ECLEVEL_H);
    if (!code)
        return QImage();
    // A quiet zone of four modules around the code, as readers expect.
    const int modules = code->width + 8;
    // The scale is a whole number of pixels per module. For example, a 29-module code plus the
    // 8-module margin is 37 modules; 200 / 37 gives 5, so the image is 185 pixels. When modules
    // exceed size, the scale stays 1 and the image is larger than asked.
    const int scale = qMax(1, size / modules);
    QImage image(modules * scale, modules * scale, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + 4) * scale, (y + 4) * scale, scale, scale, Qt::black);
    painter.end();
    // The library's code must be freed by the caller, and the image no longer needs it once
    // painted.
    QRcode_free(code);
    return image;
}

void VelHomeViewController::doDeleteVoiceCommand(const QString &recordId)
{
    const MyRecordItem *record = recordWithId(recordId);
    if (!record)
        return;
    // The message uses the record's title while the record still exists. Only the id is kept for
    // the callbacks.
    const QString message = rakAppLocalizedString(QStringLiteral("确定要删除‘%1’？")).arg(record->recordTitle);
    QPointer<VelHomeViewController> self(this);
    VelWindowAlert::showMessgeWithTitle(window(), message, QStringLiteral("取消"), QStringLiteral("确定"),
        QStringLiteral("删除后该记录将消失！"), [self, recordId](qint64 response) {
            // Any response other than 1001 leaves the record alone.
            if (response != 1001 || !self)
                return;
            VelHomeViewModel::sharedVelHomeViewModel().httpDeleteRecordWithRecordId(
                recordId, [self](bool success, const QVariant &) {
                    // After a successful delete the whole list is fetched again rather than one
                    // row being removed.
                    if (success && self)
                        self->httpGetRecords();
                });
        });
}

void VelHomeViewController::copySerialNumber()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The clipboard is cleared first, so the read-back below compares against this copy only.
    clipboard->clear();
    clipboard->setText(ui->SNLabel->text());
    // The text is read back, because setting it can fail quietly.
    if (clipboard->text() != ui->SNLabel->text()) {
        velLog(QStringLiteral("复制到粘贴板失败！"));
        return;
    }
    ui->SNCopyBtn->setText(rakAppLocalizedString(QStringLiteral("已复制")));
    QPointer<QPushButton> button(ui->SNCopyBtn);
    // The button shows the confirmation for 2000 ms. The QPointer skips the reset if the button is
    // gone, and the timer stops with this view.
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
    // The picker opens at the documents path, not at the current recordings folder.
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
