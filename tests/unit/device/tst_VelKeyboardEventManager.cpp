// Keystroke synthesis through the poster, and the permission alert.
#include "device/VelKeyboardEventManager.h"
#include "settings/RakLocalizedString.h"
#include "device/VelMyUtils.h"

#include <QTest>

namespace {

// One key event as the poster received it. The memberwise operator== lets QCOMPARE compare whole
// lists of events.
struct Recorded {
    uint16_t key;
    uint64_t flags;
    bool down;
    bool operator==(const Recorded &o) const { return key == o.key && flags == o.flags && down == o.down; }
};

class RecordingPoster : public KeyEventPoster
{
public:
    // The list is not owned. The test declares it before the Manager, so the list outlives the
    // poster that writes to it.
    explicit RecordingPoster(QList<Recorded> *events, bool trusted)
        : m_events(events)
        , m_trusted(trusted)
    {
    }
    bool isTrusted() override { return m_trusted; }
    bool post(uint16_t keyCode, uint64_t flags, bool keyDown) override
    {
        m_events->append({keyCode, flags, keyDown});
        return true;
    }

private:
    QList<Recorded> *m_events;
    bool m_trusted;
};

// Hands a RecordingPoster to the base class, which takes ownership through the unique_ptr.
struct Manager : VelKeyboardEventManager {
    Manager(QList<Recorded> *events, bool trusted)
        : VelKeyboardEventManager(std::make_unique<RecordingPoster>(events, trusted))
    {
    }
};

} // namespace

class tst_VelKeyboardEventManager : public QObject
{
    Q_OBJECT
private slots:
    // With a trusted poster, a key down and a key up each reach the poster once, in call order.
    // The literal 9 and 0x100000 pin the values that kKeyV and kCommandFlag must have.
    void pastePostsExactlyVDownAndUpWithCommand()
    {
        QList<Recorded> events;
        Manager manager(&events, true);
        manager.postKeyboardEvent(KeyEventPoster::kKeyV, KeyEventPoster::kCommandFlag, true);
        manager.postKeyboardEvent(KeyEventPoster::kKeyV, KeyEventPoster::kCommandFlag, false);
        QCOMPARE(events, (QList<Recorded>{{9, 0x100000, true}, {9, 0x100000, false}}));
    }

    // Without permission, nothing is posted and two attempts in a row raise one alert. showAlert()
    // stays true while that alert waits for an answer.
    void withoutPermissionTwoCallsShowOneAlert()
    {
        QList<VelMyUtils::Alert> alerts;
        // Holding the completion instead of calling it keeps the alert pending, so the second post
        // happens while the first alert is still open.
        VelMyUtils::AlertCompletion answer;
        VelMyUtils::setAlertPresenter([&](const VelMyUtils::Alert &alert, VelMyUtils::AlertCompletion completion) {
            alerts << alert;
            answer = std::move(completion);
        });
        QList<Recorded> events;
        Manager manager(&events, false);

        manager.postKeyboardEvent(KeyEventPoster::kKeyV, KeyEventPoster::kCommandFlag, true);
        manager.postKeyboardEvent(KeyEventPoster::kKeyV, KeyEventPoster::kCommandFlag, false);

        QVERIFY(events.isEmpty());
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts[0].style, VelMyUtils::Alert::Informational);
        QCOMPARE(alerts[0].buttons.size(), 2);
        QVERIFY(manager.showAlert());

        // Once answered, the next attempt asks again.
        answer(VelMyUtils::kAlertSecondButtonReturn);
        // The count reaches two with no further post, so the second alert is presented by one of
        // the calls made after the answer.
        QVERIFY(!manager.showAlert());
        QVERIFY(!manager.systemAccessibilityStatus());
        QCOMPARE(alerts.size(), 2);
        // The presenter captures locals by reference, so it is cleared before they go out of scope
        // and before a later test could call it.
        VelMyUtils::setAlertPresenter(nullptr);
    }

    // Each empty cancel or confirm title is expected to drop that button, and cancel comes before
    // confirm when both are given. The informative text is expected to equal the message, even
    // when the message is empty.
    void standardAlertButtonOrder_data()
    {
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("informative");
        QTest::newRow("both buttons, cancel first") << "取消" << "确定" << "说明" << QStringList{"取消", "确定"} << "说明";
        QTest::newRow("only confirm") << "" << "确定" << "" << QStringList{"确定"} << "";
        QTest::newRow("no buttons") << "" << "" << "说明" << QStringList{} << "说明";
    }

    void standardAlertButtonOrder()
    {
        QFETCH(QString, cancel);
        QFETCH(QString, confirm);
        QFETCH(QString, message);
        VelMyUtils::Alert shown;
        qint64 received = 0;
        // Answers at once with the second button, so the test can check the response that is
        // handed on.
        VelMyUtils::setAlertPresenter([&](const VelMyUtils::Alert &alert, VelMyUtils::AlertCompletion completion) {
            shown = alert;
            completion(VelMyUtils::kAlertSecondButtonReturn);
        });
        VelMyUtils::showMessgeWithTitle(QStringLiteral("标题"), cancel, confirm, message,
                                        [&](qint64 response) { received = response; });
        // A Warning, unlike the Informational style of the permission alert.
        QCOMPARE(shown.style, VelMyUtils::Alert::Warning);
        QCOMPARE(shown.messageText, RakLocalizedString::rakAppLocalizedString(QStringLiteral("标题")));
        // Button titles are localized: compare with the current language's texts.
        QFETCH(QStringList, buttons);
        // Localizing each expected title in place keeps the test valid in any language. For the
        // "no buttons" row the loop does nothing.
        for (QString &title : buttons)
            title = RakLocalizedString::rakAppLocalizedString(title);
        QCOMPARE(shown.buttons, buttons);
        QTEST(shown.informativeText, "informative");
        // The response reaches the caller unchanged.
        QCOMPARE(received, VelMyUtils::kAlertSecondButtonReturn);
        VelMyUtils::setAlertPresenter(nullptr);
    }
};

QTEST_GUILESS_MAIN(tst_VelKeyboardEventManager)
#include "tst_VelKeyboardEventManager.moc"
