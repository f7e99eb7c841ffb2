#pragma once

// Shared by the window tests: the local service on free ports with the app's
// addresses pointed at it, and reading and answering the windows' alerts.

#include "../../common/LocalServiceProcess.h"

#include "platform/VelUserDefaults.h"
#include "settings/VelLanguageManager.h"
#include "util/VelServiceConfig.h"

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

struct WindowTestEnvironment {
    QTemporaryDir dir;
    LocalServiceProcess service;

    // Fresh settings, Chinese interface texts (the keys themselves), and the
    // service addresses of a local service on free ports.
    bool start()
    {
        QStandardPaths::setTestModeEnabled(true);
        VelUserDefaults::standardUserDefaults().reloadForTesting(
            dir.filePath(QStringLiteral("defaults.ini")));
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(0);
        QDir().mkpath(dir.filePath(QStringLiteral("service")));
        if (!service.start(dir.filePath(QStringLiteral("service"))))
            return false;
        VelServiceConfig::Values values = VelServiceConfig::buildDefaults();
        values.serviceApiBaseUrl = service.base("api");
        values.updateBaseUrl = service.base("update");
        values.reviewFeedUrl = service.base("api") + QStringLiteral("/macOS/travikVazade/update_release.xml");
        VelServiceConfig::setOverridesForTesting(values);
        return true;
    }

    HttpResult admin(const QByteArray &method, const QString &route, const QByteArray &json = {})
    {
        return service.send(
            method, QUrl(service.base("api") + route), json, {{"Content-Type", "application/json"}});
    }
};

// The alert sheet currently shown on a window, or null.
inline QMessageBox *shownAlert(QWidget *window)
{
    for (QMessageBox *box : window->findChildren<QMessageBox *>(QStringLiteral("velAlert")))
        if (box->isVisible())
            return box;
    return nullptr;
}

// Waits for an alert on the window and answers it with the button of that
// title (the only or first button when none is named); returns the alert's
// main text, or "" when none came.
inline QString answerAlert(QWidget *window, const QString &button = QString(), QString *informative = nullptr)
{
    QMessageBox *box = nullptr;
    if (!QTest::qWaitFor([&] { return (box = shownAlert(window)) != nullptr; }, 10000))
        return QString();
    const QString text = box->text();
    if (informative)
        *informative = box->informativeText();
    QAbstractButton *chosen = nullptr;
    for (QAbstractButton *candidate : box->buttons()) {
        if (button.isEmpty()
                ? (box->buttons().size() == 1 || box->buttonRole(candidate) == QMessageBox::AcceptRole)
                : candidate->text() == button) {
            chosen = candidate;
            if (button.isEmpty())
                break;
        }
    }
    if (!chosen)
        return QStringLiteral("(no button %1 on alert %2)").arg(button, text);
    chosen->click();
    if (!QTest::qWaitFor([&] { return shownAlert(window) == nullptr; }, 5000))
        return QStringLiteral("(alert %1 stayed open)").arg(text);
    return text;
}
