// Text output: the text goes to the clipboard, then the focused window's
// paste keystroke: Ctrl+V, or Ctrl+Shift+V for terminals (known classes and
// the user's own).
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
        QStandardPaths::setTestModeEnabled(true);
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_dir.filePath("defaults.ini"));
        VelUserDefaults::standardUserDefaults().setObject(
            QStringList {QStringLiteral("  MyTerm ")}, QStringLiteral("terminalWindowClasses"));
    }

    void pasteKeystrokeFollowsTheWindow_data()
    {
        QTest::addColumn<QStringList>("windowClass");
        QTest::addColumn<quint64>("modifiers");
        const quint64 ctrl = KeyEventPoster::kCommandFlag;
        const quint64 ctrlShift = KeyEventPoster::kCommandFlag | KeyEventPoster::kShiftFlag;
        QTest::newRow("text editor") << QStringList {"gedit", "gedit"} << ctrl;
        QTest::newRow("GNOME terminal")
            << QStringList {"gnome-terminal-server", "gnome-terminal-server"} << ctrlShift;
        QTest::newRow("xterm by its class") << QStringList {"xterm", "xterm"} << ctrlShift;
        QTest::newRow("a terminal the user added") << QStringList {"myterm", "myterm"} << ctrlShift;
        QTest::newRow("no focused window known") << QStringList {} << ctrl;
    }
    void pasteKeystrokeFollowsTheWindow()
    {
        QFETCH(QStringList, windowClass);
        QFETCH(quint64, modifiers);
        QList<QPair<quint64, bool>> posted;
        ClipboardTextOutput output(
            [&](uint16_t key, uint64_t flags, bool down) {
                if (key == KeyEventPoster::kKeyV)
                    posted.append({flags, down});
                return true;
            },
            [windowClass] { return windowClass; });
        QCOMPARE(output.paste(QStringLiteral("第一句 & more")), TextOutput::Result::Pasted);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("第一句 & more"));
        QCOMPARE(posted, (QList<QPair<quint64, bool>> {{modifiers, true}, {modifiers, false}}));
    }

    // A keystroke that cannot be posted leaves the text on the clipboard and
    // says it was not pasted.
    void unpostableKeystrokeLeavesTheClipboard()
    {
        ClipboardTextOutput output(
            [](uint16_t, uint64_t, bool) { return false; }, [] { return QStringList {}; });
        QCOMPARE(output.paste(QStringLiteral("kept")), TextOutput::Result::ClipboardOnly);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    }
};

QTEST_MAIN(tst_ClipboardTextOutput)
#include "tst_ClipboardTextOutput.moc"
