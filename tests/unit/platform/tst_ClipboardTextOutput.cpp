// Text output: the text goes to the clipboard, then the focused window's
// paste keystroke: Ctrl+V, or the terminal's own binding (Ctrl+Shift+V, or
// Shift+Insert for the xterm family), from the table and the user's own lists.
#include "platform/KeyEventPoster.h"
#include "platform/VelUserDefaults.h"
#include "platform/linux/ClipboardTextOutput.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class tst_ClipboardTextOutput : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // Test mode sends QStandardPaths to test locations, so reloading and writing the defaults
        // below cannot touch the user's real settings.
        QStandardPaths::setTestModeEnabled(true);
        // Defaults are read from an ini file in the temporary directory. The two lists set next
        // are shared by every row of pasteKeystrokeFollowsTheWindow.
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_dir.filePath("defaults.ini"));
        // The entry " MyTerm " has padding and mixed case, yet the row that passes "myterm"
        // expects Ctrl+Shift+V. So user entries must match after trimming and without regard to
        // case.
        VelUserDefaults::standardUserDefaults().setObject(
            QStringList {QStringLiteral("  MyTerm "), QStringLiteral("MyKitty")},
            QStringLiteral("terminalWindowClasses"));
        // This user list maps a terminal to Shift+Insert. The "oldterm" row checks it, even though
        // the name appears in no built-in table.
        VelUserDefaults::standardUserDefaults().setObject(
            QStringList {QStringLiteral("OldTerm")}, QStringLiteral("terminalShiftInsertClasses"));
    }

    void pasteKeystrokeFollowsTheWindow_data()
    {
        QTest::addColumn<QStringList>("windowClass");
        QTest::addColumn<int>("key");
        QTest::addColumn<quint64>("modifiers");
        // The expected key and modifier flags come from KeyEventPoster's own constants, so each
        // row compares against what the output posts, not against raw key codes.
        const int v = KeyEventPoster::kKeyV;
        const int insert = KeyEventPoster::kKeyInsert;
        const quint64 ctrl = KeyEventPoster::kCommandFlag;
        const quint64 ctrlShift = KeyEventPoster::kCommandFlag | KeyEventPoster::kShiftFlag;
        const quint64 shift = KeyEventPoster::kShiftFlag;
        QTest::newRow("text editor") << QStringList {"gedit", "gedit"} << v << ctrl;
        QTest::newRow("GNOME terminal")
            << QStringList {"gnome-terminal-server", "gnome-terminal-server"} << v << ctrlShift;
        QTest::newRow("kitty") << QStringList {"kitty", "kitty"} << v << ctrlShift;
        QTest::newRow("xterm") << QStringList {"xterm", "xterm"} << insert << shift;
        // Each window class is a list of two names. Shift+Insert is still chosen when only the
        // first name is xterm and the second is uxterm.
        QTest::newRow("uxterm runs as xterm of class UXTerm")
            << QStringList {"xterm", "uxterm"} << insert << shift;
        QTest::newRow("urxvt") << QStringList {"urxvt", "urxvt"} << insert << shift;
        QTest::newRow("a terminal the user added") << QStringList {"myterm", "myterm"} << v << ctrlShift;
        QTest::newRow("a Shift+Insert terminal the user added")
            << QStringList {"oldterm", "oldterm"} << insert << shift;
        // The first name, xterm, would give Shift+Insert from the table. The second name matches
        // the user's "MyKitty", and that match wins with Ctrl+Shift+V.
        QTest::newRow("the user's entry overrides the table")
            << QStringList {"xterm", "mykitty"} << v << ctrlShift;
        // With an empty list, meaning no known window, the output falls back to plain Ctrl+V.
        QTest::newRow("no focused window known") << QStringList {} << v << ctrl;
    }
    void pasteKeystrokeFollowsTheWindow()
    {
        QFETCH(QStringList, windowClass);
        QFETCH(int, key);
        QFETCH(quint64, modifiers);
        // Each tuple is one posted event: key code, modifier flags and whether the key goes down.
        // They are kept in posting order.
        QList<std::tuple<int, quint64, bool>> posted;
        ClipboardTextOutput output(
            [&](uint16_t code, uint64_t flags, bool down) {
                posted.append({code, flags, down});
                // Reporting success for every event is what lets paste() return Sent, not
                // ClipboardOnly.
                return true;
            },
            [windowClass] { return windowClass; });
        // The text mixes CJK characters with '&' and spaces, so the clipboard must hold it
        // unchanged.
        QCOMPARE(output.paste(QStringLiteral("第一句 & more")), TextOutput::Result::Sent);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("第一句 & more"));
        // Only some platforms, such as X11 with its primary selection, support a selection.
        // Elsewhere only the main clipboard is checked.
        if (QGuiApplication::clipboard()->supportsSelection())
            QCOMPARE(
                QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("第一句 & more"));
        // Exactly two events are expected: the key down, then the key up. The modifiers travel in
        // the flags of both events, not as separate key presses.
        QCOMPARE(posted,
            (QList<std::tuple<int, quint64, bool>> {{key, modifiers, true}, {key, modifiers, false}}));
    }

    // A keystroke that cannot be posted leaves the text on the clipboard and
    // says it was not pasted.
    void unpostableKeystrokeLeavesTheClipboard()
    {
        // This poster refuses every event and no window class is known, so the paste keystroke is
        // plain Ctrl+V and it fails.
        ClipboardTextOutput output(
            [](uint16_t, uint64_t, bool) { return false; }, [] { return QStringList {}; });
        // The failed keystroke gives ClipboardOnly, while the clipboard still holds the text, as
        // checked next.
        QCOMPARE(output.paste(QStringLiteral("kept")), TextOutput::Result::ClipboardOnly);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    }
};

QTEST_MAIN(tst_ClipboardTextOutput)
#include "tst_ClipboardTextOutput.moc"
