// A shortcut's keys reach the window in one order, whoever types them: the
// modifiers down before the key, up after it in reverse, and a key that
// fails to go out never leaves a modifier held down.
#include "platform/KeyChord.h"
#include "platform/linux/WaylandKeyboard.h"

#include <QTest>

namespace {
using Events = std::vector<std::pair<uint32_t, bool>>;

class RecordingKeyboard : public WaylandKeyboard
{
public:
    Events events;
    uint32_t failing = 0; // a key the device refuses
    bool flushed = false;
    bool key(uint32_t code, bool down) override
    {
        events.emplace_back(code, down);
        return code != failing;
    }
    bool flush() override
    {
        flushed = true;
        return true;
    }
};

constexpr uint32_t kCtrl = WaylandKeyboard::kLeftCtrl;
constexpr uint32_t kShift = WaylandKeyboard::kLeftShift;
constexpr uint32_t kV = WaylandKeyboard::kV;
} // namespace

Q_DECLARE_METATYPE(KeyChord::Stroke)

class tst_key_chord : public QObject
{
    Q_OBJECT

private slots:
    void order_data()
    {
        QTest::addColumn<KeyChord::Stroke>("stroke");
        QTest::addColumn<Events>("events");
        QTest::newRow("press") << KeyChord::Stroke::Press
                               << Events {{kCtrl, true}, {kShift, true}, {kV, true}};
        QTest::newRow("release") << KeyChord::Stroke::Release
                                 << Events {{kV, false}, {kShift, false}, {kCtrl, false}};
        QTest::newRow("tap") << KeyChord::Stroke::Tap
                             << Events {{kCtrl, true}, {kShift, true}, {kV, true}, {kV, false},
                                    {kShift, false}, {kCtrl, false}};
    }
    void order()
    {
        QFETCH(KeyChord::Stroke, stroke);
        QFETCH(Events, events);
        QCOMPARE(KeyChord::events<uint32_t>({kCtrl, kShift}, kV, stroke), events);
        RecordingKeyboard keyboard;
        QVERIFY(keyboard.chord({kCtrl, kShift}, kV, stroke));
        QCOMPARE(keyboard.events, events);
    }

    void failedKeyReleasesTheModifiers()
    {
        RecordingKeyboard keyboard;
        keyboard.failing = kV;
        QVERIFY(!keyboard.shortcut({kCtrl, kShift}, kV));
        QCOMPARE(keyboard.events,
            (Events {
                {kCtrl, true}, {kShift, true}, {kV, true}, {kV, false}, {kShift, false}, {kCtrl, false}}));
        QVERIFY(keyboard.flushed);
    }
};

QTEST_GUILESS_MAIN(tst_key_chord)
#include "tst_key_chord.moc"
