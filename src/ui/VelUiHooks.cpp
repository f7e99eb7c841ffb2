#include "VelUiHooks.h"

#include "app/AppDelegate.h"
#include "device/VelMyUtils.h"
#include "overlays/VelCaptionViewShow.h"
#include "overlays/VelRecordViewShow.h"
#include "overlays/VelRecordingOverlayHook.h"
#include "overlays/VelSpeechViewShow.h"
#include "overlays/VelVoiceHudHook.h"
#include "ui/VelCheckUpdateWindow.h"
#include "ui/VelHomeViewController.h"
#include "ui/VelWindowAlert.h"
#include "util/VelUiState.h"

#include <QApplication>
#include <QJsonArray>

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

void presentSheet(AppDelegate *delegate, const VelMyUtils::Alert &alert, VelMyUtils::AlertCompletion completion)
{
    QWidget *parent = delegate ? delegate->window() : nullptr;
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(alert.style == VelMyUtils::Alert::Warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setText(alert.messageText);
    box->setInformativeText(alert.informativeText);
    QList<QAbstractButton *> buttons;
    for (const QString &title : alert.buttons)
        buttons << box->addButton(title, QMessageBox::AcceptRole);
    if (buttons.isEmpty())
        buttons << box->addButton(QMessageBox::Ok);
    VelWindowAlert::fitWindowTitle(box);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, completion] {
        // The first button answers 1000, the second 1001, … like the
        // platform's alert; closing otherwise answers the first.
        const qsizetype index = std::max<qsizetype>(0, buttons.indexOf(box->clickedButton()));
        if (completion)
            completion(VelMyUtils::kAlertFirstButtonReturn + index);
    });
    box->setObjectName(QStringLiteral("velAlert"));
    box->open();
}

} // namespace

void VelUiHooks::install(AppDelegate *delegate)
{
    // The alerts on screen, for the simulator's state query.
    VelUiState::registerProvider(QStringLiteral("alerts"), [] {
        QJsonArray texts;
        for (QWidget *widget : QApplication::allWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget);
                box && box->objectName() == QLatin1String("velAlert") && box->isVisible())
                texts.append(box->text());
        }
        return QJsonObject{{QStringLiteral("texts"), texts}};
    });
    QPointer<AppDelegate> guard(delegate);
    VelMyUtils::setAlertPresenter([guard](const VelMyUtils::Alert &alert, VelMyUtils::AlertCompletion completion) {
        presentSheet(guard.data(), alert, std::move(completion));
    });
    VelSpeechViewShow &hud = VelSpeechViewShow::sharedVelSpeechViewShow();
    VelVoiceHudHook::install(
        [&hud](const QString &text, qint64 type, qint64 bleEvent) { hud.showSpeechView(text, type, bleEvent); },
        [&hud](double afterSeconds) {
            if (afterSeconds <= 0)
                hud.dismissSpeechView();
            else
                hud.dismissSpeechView(afterSeconds);
        },
        [&hud](const QString &text, double afterSeconds) { hud.dismissWithFinishString(text, afterSeconds); });
    VelRecordViewShow &recordHud = VelRecordViewShow::sharedVelRecordViewShow();
    VelCaptionViewShow &captions = VelCaptionViewShow::sharedVelCaptionViewShow();
    VelRecordingOverlayHook::install({
        [&recordHud](const QString &text, qint64 type) { recordHud.showSpeechView(text, type, 0); },
        [&recordHud](const QString &text) { recordHud.dismissWithFinishString(text); },
        [&captions](const QString &text, const QString &translation) { captions.showSpeechView(text, translation); },
        [&captions](const QString &text, const QString &translation) {
            captions.updateVisibleSpeechView(text, translation);
        },
        [&captions] { captions.dismiss(); },
    });
    // A caption setting changed on the home window: the caption window shows
    // a short preview of it.
    VelHomeViewController::setCaptionPreviewHook([&captions] { captions.showSpeechViewForReview(); });
    VelCheckUpdateWindow::installAsPresenter();
}
