#include "VelCheckUpdateWindow.h"

#include "ui_VelCheckUpdateWindow.h"

#include "cloud/checkUpdateUtil.h"
#include "settings/RakLocalizedString.h"
#include "ui/VelWindowAlert.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelUiState.h"

#include "VelBuildConstants.h"

#include <QCloseEvent>
#include <QJsonArray>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextDocument>

namespace {

QString rakAppLocalizedString(const QString &key)
{
    return RakLocalizedString::rakAppLocalizedString(key);
}

QPointer<VelCheckUpdateWindow> &windowInstance()
{
    static QPointer<VelCheckUpdateWindow> window;
    return window;
}

// The application icon with rounded corners of radius 5.
QPixmap roundedIcon(int side)
{
    const QPixmap icon = QPixmap(QStringLiteral(":/images/Icon.png"))
                             .scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap rounded(icon.size());
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rounded.rect(), 5, 5);
    painter.setClipPath(clip);
    painter.drawPixmap(0, 0, icon);
    return rounded;
}

} // namespace

VelCheckUpdateWindow::VelCheckUpdateWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
    , ui(std::make_unique<Ui::VelCheckUpdateWindow>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_QuitOnClose, false);
    ui->headView->setPixmap(roundedIcon(64));

    m_imfomationTextView = new QPlainTextEdit;
    m_imfomationTextView->setObjectName(QStringLiteral("imfomationTextView"));
    m_imfomationTextView->setReadOnly(true);
    // Lines break between words only: a word longer than the view runs on and
    // the view scrolls sideways. Breaking anywhere makes Qt search each line
    // for a word end first, which for notes that are one 64 KiB word held
    // the main thread about a second.
    m_imfomationTextView->setWordWrapMode(QTextOption::WordWrap);
    QFont font = m_imfomationTextView->font();
    font.setPointSize(16);
    m_imfomationTextView->setFont(font);
    ui->imfomationScrollView->setWidget(m_imfomationTextView);

    connect(ui->NoUpdateBtn, &QPushButton::clicked, this,
        [] { checkUpdateUtil::sharedcheckUpdateUtil().noUpdateAction(); });
    connect(ui->goToUpdateBtn, &QPushButton::clicked, this,
        [] { checkUpdateUtil::sharedcheckUpdateUtil().gotoUpdateAction(); });
    VelNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VelNotification::kNotiChangeUILanguage), this,
        [this] { reloadWithChecker(checkUpdateUtil::sharedcheckUpdateUtil()); });
}

VelCheckUpdateWindow::~VelCheckUpdateWindow() = default;

void VelCheckUpdateWindow::reloadWithChecker(checkUpdateUtil &checker)
{
    setWindowTitle(rakAppLocalizedString(QStringLiteral("新版本的TravikVazade已经发布")));
    ui->theTitleLb->setText(rakAppLocalizedString(QStringLiteral("新版本的TravikVazade已经发布")));
    ui->theSubtitleLb->setText(rakAppLocalizedString(QStringLiteral("更新信息：")));
    // One sentence per language, its punctuation included.
    ui->subtitleLb->setText(rakAppLocalizedString(QStringLiteral("您现在的版本是 %1，新版本是 %2。"))
                                .arg(QString::fromLatin1(VelBuild::kShortVersion), checker.version()));
    ui->goToUpdateBtn->setText(rakAppLocalizedString(QStringLiteral("前往更新")));
    ui->NoUpdateBtn->setText(rakAppLocalizedString(QStringLiteral("此版本不提示")));
    // A mandatory update cannot be put off.
    ui->NoUpdateBtn->setEnabled(!checker.mustToUpdate());
    m_imfomationTextView->setPlainText(checker.message());
}

void VelCheckUpdateWindow::closeEvent(QCloseEvent *event)
{
    if (event->spontaneous() && checkUpdateUtil::sharedcheckUpdateUtil().mustToUpdate()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

VelCheckUpdateWindow *VelCheckUpdateWindow::sharedWindow()
{
    return windowInstance();
}

void VelCheckUpdateWindow::installAsPresenter()
{
    VelUiState::registerProvider(QStringLiteral("updateWindow"), [] {
        const QPointer<VelCheckUpdateWindow> &window = windowInstance();
        if (!window || !window->isVisible())
            return QJsonObject {{QStringLiteral("visible"), false}};
        const auto box = [](const QRect &rect) {
            return QJsonArray {rect.x(), rect.y(), rect.width(), rect.height()};
        };
        QJsonObject state {{QStringLiteral("visible"), true},
            {QStringLiteral("frame"), box(window->frameGeometry())},
            {QStringLiteral("versionLength"), checkUpdateUtil::sharedcheckUpdateUtil().version().size()},
            {QStringLiteral("notesLength"), window->m_imfomationTextView->document()->characterCount() - 1}};
        if (const QScreen *screen = window->screen())
            state.insert(QStringLiteral("screen"), box(screen->geometry()));
        return state;
    });
    checkUpdateUtil::setWindowPresenter({[](checkUpdateUtil &checker) {
                                             QPointer<VelCheckUpdateWindow> &window = windowInstance();
                                             if (!window)
                                                 window = new VelCheckUpdateWindow;
                                             window->reloadWithChecker(checker);
                                             window->show();
                                             if (!window->m_centred) {
                                                 window->m_centred = true;
                                                 VelWindowAlert::centreOnMainWindow(window);
                                             }
                                             window->raise();
                                             window->activateWindow();
                                         },
        [] {
            if (windowInstance())
                windowInstance()->close();
        }});
}
