// The feedback window against the local service: the required fields in
// order, the twelve form fields with or without the log file as the switch
// says, and success shown only when the service accepted the feedback.

#include "../../unit/cloud/CannedHttpServer.h"
#include "WindowTestSupport.h"

#include "cloud/VelFeedbackViewModel.h"
#include "settings/VelUserInfoData.h"
#include "ui/VelFeedbackWindow.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>

// One WindowTestEnvironment serves every case. initTestCase starts the local service once and
// cleanupTestCase stops it. Each case builds and shows its own VelFeedbackWindow, so text typed in
// one window never reaches the next. A case that needs a different reply points the API address at
// a CannedHttpServer and puts the saved settings back when it returns.
class tst_VelFeedbackWindow : public QObject
{
    Q_OBJECT

    WindowTestEnvironment m_env;

    static void fill(
        VelFeedbackWindow &window, const QString &contact, const QString &name, const QString &content)
    {
        window.findChild<QLineEdit *>(QStringLiteral("phoneTF"))->setText(contact);
        window.findChild<QLineEdit *>(QStringLiteral("nameTF"))->setText(name);
        window.findChild<QPlainTextEdit *>(QStringLiteral("feedbackTF"))->setPlainText(content);
    }
    static QPushButton *button(VelFeedbackWindow &window, const char *name)
    {
        return window.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // QVERIFY inside this helper returns only from the helper. If the window is never exposed, the
    // failure is logged, but the calling case still goes on to fill and click it.
    static void showWindow(QWidget *window)
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    // Fetches the body of the last request the service got on the feedback path. Any status but
    // 200 becomes an empty object, so "nothing was sent" and "the admin query failed" both read as
    // empty.
    QJsonObject lastFeedback()
    {
        const HttpResult result
            = m_env.admin("GET", QStringLiteral("/admin/last-request?path=/api/addUserFeedback"));
        return result.status == 200 ? result.json() : QJsonObject();
    }

private slots:
    // The log is written before any case runs, and its path is given to the shared user info. The
    // log-switch case then compares the uploaded log part with exactly these bytes.
    void initTestCase()
    {
        QVERIFY2(m_env.start(), m_env.service.output().constData());
        const QString log = m_env.dir.filePath(QStringLiteral("travik.log"));
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("启动\n识别结果：你好\n");
        file.close();
        VelUserInfoData::sharedVelUserInfoData().setLogFilepath(log);
    }

    void cleanupTestCase() { m_env.service.stop(); }

    // The rows show the order of the checks. With everything empty the contact alert comes first,
    // and each later row fills every field before the missing one. So contact is checked before
    // name, and name before content.
    void requiredFieldsInOrder_data()
    {
        QTest::addColumn<QString>("contact");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("alert");
        QTest::newRow("all empty") << ""
                                   << ""
                                   << ""
                                   << "请输入联系方式";
        QTest::newRow("no contact details") << ""
                                            << "李雷"
                                            << "按键失灵"
                                            << "请输入联系方式";
        QTest::newRow("no name") << "13800138000"
                                 << ""
                                 << "按键失灵"
                                 << "请输入联系人";
        QTest::newRow("no message") << "13800138000"
                                    << "李雷"
                                    << ""
                                    << "请输入反馈内容";
    }

    void requiredFieldsInOrder()
    {
        QFETCH(QString, contact);
        QFETCH(QString, name);
        QFETCH(QString, content);
        QFETCH(QString, alert);
        VelFeedbackWindow window;
        showWindow(&window);
        fill(window, contact, name, content);
        QTest::mouseClick(button(window, "submitButton"), Qt::LeftButton);
        // With no button named, answerAlert clicks the only button or the accept-role one. The
        // expected texts are the keys themselves because start() chose interface language 0.
        QCOMPARE(answerAlert(&window), alert);
        // Refused before sending: the service never saw a feedback request.
        QVERIFY(lastFeedback().isEmpty());
    }

    void sendsTheFormAndTheLogAsTheSwitchSays_data()
    {
        QTest::addColumn<bool>("switchOn");
        QTest::newRow("log switch on") << true;
        QTest::newRow("log switch off") << false;
    }

    void sendsTheFormAndTheLogAsTheSwitchSays()
    {
        QFETCH(bool, switchOn);
        // The switch is forced on before the window is built, and the next checks confirm that the
        // new window shows it checked. In the off row, one click unchecks it and stores "2", so 1
        // means on and 2 means off.
        VelFeedbackViewModel::sharedVelFeedbackViewModel().setUploadLogfileSwitch(1);
        VelFeedbackWindow window;
        showWindow(&window);
        QPushButton *logSwitch = button(window, "uploadLogFileSwitch");
        QVERIFY(logSwitch->isChecked());
        if (!switchOn) {
            QTest::mouseClick(logSwitch, Qt::LeftButton);
            QCOMPARE(VelUserDefaults::standardUserDefaults().stringForKey(
                         QStringLiteral("uploadLogfileSwitchKey")),
                QStringLiteral("2"));
        }
        // The message holds a line break and the characters &, = and +, which must reach the
        // service unchanged.
        fill(window, QStringLiteral("13800138000"), QStringLiteral("李雷"),
            QStringLiteral("第一行\n第二行 & = +"));
        // Return in a field submits, like the button.
        QLineEdit *name = window.findChild<QLineEdit *>(QStringLiteral("nameTF"));
        name->setFocus();
        QTest::keyClick(name, Qt::Key_Return);
        // The success alert is closed with the named button. The window must then hide and its
        // contact field must be empty.
        QCOMPARE(answerAlert(&window, QStringLiteral("关闭窗口")), QStringLiteral("提交成功！"));
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(window.findChild<QLineEdit *>(QStringLiteral("phoneTF"))->text().isEmpty());

        QMap<QString, QJsonObject> parts;
        for (const QJsonValue &part : lastFeedback().value(QStringLiteral("parts")).toArray())
            parts.insert(part.toObject().value(QStringLiteral("name")).toString(), part.toObject());
        // QMap keys come back sorted. The expected list is therefore alphabetical, and the
        // comparison checks the twelve names, not the order they were sent in.
        QStringList fields = parts.keys();
        fields.removeAll(QStringLiteral("log"));
        QCOMPARE(fields,
            (QStringList {"channelName", "clientversion", "content", "devType", "feedbackTime", "macAddr",
                "name", "phone", "pid", "sex", "sn", "vid"}));
        const auto value = [&parts](const char *field) {
            return parts.value(QLatin1String(field)).value("data").toString();
        };
        QCOMPARE(value("devType"), QStringLiteral("翻页笔"));
        QCOMPARE(value("sex"), QStringLiteral("未知"));
        QCOMPARE(value("name"), QStringLiteral("李雷"));
        QCOMPARE(value("phone"), QStringLiteral("13800138000"));
        QCOMPARE(value("content"), QStringLiteral("第一行\n第二行 & = +"));
        // feedbackTime is read as seconds since the epoch and must lie within a minute of now.
        QVERIFY(qAbs(value("feedbackTime").toLongLong() - QDateTime::currentSecsSinceEpoch()) < 60);
        QCOMPARE(parts.contains(QStringLiteral("log")), switchOn);
        if (switchOn)
            QCOMPARE(parts.value(QStringLiteral("log")).value("data").toString(),
                QStringLiteral("启动\n识别结果：你好\n"));
    }

    // Only "rc" 0 is success; a refusal or a transport failure says why.
    void refusalShowsFailure_data()
    {
        // Three ways to fail. A 200 reply with rc 5 shows the service's msg as the informative
        // text. A 200 body that is not JSON shows a fixed reason. A 500 reply must show some
        // reason, whatever its words.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << 200 << QByteArray(R"({"rc":5,"msg":"内容不合规","data":{}})")
                                 << "内容不合规";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>busy</html>") << "系统错误";
        QTest::newRow("server error") << 500 << QByteArray("{}") << "";
    }

    void refusalShowsFailure()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        CannedHttpServer canned;
        canned.defaultReply = {status, "application/json", body, false};
        // The guard puts the saved addresses back on every exit, including a failed check that
        // returns early, so later cases reach the local service again.
        const VelServiceConfig::Values saved = VelServiceConfig::current();
        const auto restore = qScopeGuard([saved] { VelServiceConfig::setOverridesForTesting(saved); });
        VelServiceConfig::Values values = saved;
        values.serviceApiBaseUrl = canned.baseURL();
        VelServiceConfig::setOverridesForTesting(values);

        VelFeedbackWindow window;
        showWindow(&window);
        fill(window, QStringLiteral("13800138000"), QStringLiteral("李雷"), QStringLiteral("按键失灵"));
        QTest::mouseClick(button(window, "submitButton"), Qt::LeftButton);
        QString informative;
        QCOMPARE(answerAlert(&window, QString(), &informative), QStringLiteral("请求失败！"));
        if (reason.isEmpty())
            QVERIFY(!informative.isEmpty());
        else
            QCOMPARE(informative, reason);
        QVERIFY(window.isVisible());
    }
};

// QTEST_MAIN builds the application object and runs the private slots in the order they are
// declared, running each data-driven slot once per row.
QTEST_MAIN(tst_VelFeedbackWindow)
#include "tst_VelFeedbackWindow.moc"
