// The history of dictated texts: its bound, the cut of long texts, the file
// it keeps (mode, atomic replacement, damage) and the switch that turns it off.
#include "platform/VelUserDefaults.h"
#include "voice/VelTextHistory.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using Kind = VelTextHistory::Kind;
using Outcome = VelTextHistory::Outcome;

// Each test uses its own history file in one temporary directory, and all tests share one
// user-defaults file there. The on/off switch therefore carries from one instance to the next
// within a test, while init resets it before each test.
class tst_text_history : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts tests so that init can give each one a new file name (history-1.jsonl,
    // history-2.jsonl and so on), and no test sees another test's file.
    int m_round = 0;
    QString m_path;

    // Returns the texts in the order entries() gives them, which the tests below show is newest
    // first. Comparing plain string lists gives readable failure output.
    QStringList texts(const VelTextHistory &history) const
    {
        QStringList result;
        for (const VelTextHistory::Entry &entry : history.entries())
            result << entry.text;
        return result;
    }

private slots:
    void initTestCase()
    {
        // Test mode makes QStandardPaths return test locations, so nothing the history or the
        // defaults touch lands in the user's real folders.
        QStandardPaths::setTestModeEnabled(true);
        // Points the shared user defaults at a file inside the temporary directory, which goes
        // away with m_dir.
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_dir.filePath("defaults.ini"));
    }
    void init()
    {
        // Removing the key puts the switch back to its default before each test, so a test that
        // turned history off does not leave it off for the next one.
        VelUserDefaults::standardUserDefaults().removeObjectForKey(
            QString::fromLatin1(VelTextHistory::kEnabledKey));
        m_path = m_dir.filePath(QStringLiteral("history-%1.jsonl").arg(++m_round));
    }

    void keepsTheNewestFiftyAcrossARestart()
    {
        VelTextHistory history(m_path);
        QVERIFY(history.isEnabled()); // on by default
        const QDateTime start = QDateTime::currentDateTime();
        // 53 adds against a bound of fifty: text 0, 1 and 2 are dropped, which leaves text 52 down
        // to text 3. Kind(i % 3) cycles through three kinds, and each entry is one second later
        // than the one before.
        for (int i = 0; i < 53; ++i)
            history.add(Kind(i % 3), Outcome::Pasted, QStringLiteral("text %1").arg(i), start.addSecs(i));
        QCOMPARE(history.entries().size(), VelTextHistory::kMaxEntries);
        QCOMPARE(history.entries().first().text, QStringLiteral("text 52"));
        QCOMPARE(history.entries().last().text, QStringLiteral("text 3"));

        // A second instance on the same path reads the file back, so the bound and the order must
        // hold on disk and not only in memory.
        VelTextHistory again(m_path);
        QCOMPARE(texts(again), texts(history));
        const VelTextHistory::Entry &newest = again.entries().first();
        QCOMPARE(newest.kind, Kind(52 % 3));
        QCOMPARE(newest.outcome, Outcome::Pasted);
        // The reloaded time must equal the added one, including the milliseconds that
        // currentDateTime carries.
        QCOMPARE(newest.time, start.addSecs(52));
    }

    void everyKindAndOutcomeSurvivesTheFile()
    {
        VelTextHistory history(m_path);
        // Five pairs that use every outcome at least once. All of them carry the same text with a
        // newline, double quotes and non-ASCII characters, which a file with one entry per line
        // must escape and restore.
        const QList<std::pair<Kind, Outcome>> cases {{Kind::Typing, Outcome::Pasted},
            {Kind::Typing, Outcome::OnClipboard}, {Kind::Translation, Outcome::Failed},
            {Kind::Search, Outcome::Opened}, {Kind::Search, Outcome::NotOpened}};
        for (const auto &[kind, outcome] : cases)
            history.add(kind, outcome, QStringLiteral("line one\nline two \"quoted\" 你好"));
        VelTextHistory again(m_path);
        QCOMPARE(again.entries().size(), cases.size());
        for (qsizetype i = 0; i < cases.size(); ++i) {
            // Entries come back newest first, so the case added first is last: with five cases,
            // case 0 is at index 4.
            const VelTextHistory::Entry &entry = again.entries().at(cases.size() - 1 - i);
            QCOMPARE(entry.kind, cases.at(i).first);
            QCOMPARE(entry.outcome, cases.at(i).second);
            QCOMPARE(entry.text, QStringLiteral("line one\nline two \"quoted\" 你好"));
        }
    }

    void longTextsAreCutAtACharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("bytes");
        // Each row gives the UTF-8 byte count expected after a reload. For the CJK row, 30000
        // characters are 90000 bytes, and 65536 % 3 = 1, so 65535 bytes (21845 characters) remain.
        const qsizetype max = VelTextHistory::kMaxTextBytes;
        // A text of exactly max bytes is kept whole, so the bound is inclusive.
        QTest::newRow("exactly the bound: kept") << QString(max, QLatin1Char('a')) << max;
        QTest::newRow("ASCII over the bound") << QString(max + 10, QLatin1Char('a')) << max;
        // 3 bytes a character: 65536 is not a multiple, the last one is dropped whole.
        QTest::newRow("CJK") << QString(30000, QChar(0x4F60)) << max - max % 3;
        // 4 bytes and a surrogate pair each: never half a pair.
        QString emoji;
        // 20000 emoji are 80000 bytes. After the one-byte x there are 65535 bytes of room, and
        // 65535 / 4 gives 16383 whole emoji with 3 bytes left over, hence 1 + 16383 * 4 = 65533.
        for (int i = 0; i < 20000; ++i)
            emoji += QString::fromUcs4(U"\U0001F600", 1);
        QTest::newRow("emoji after one ASCII byte")
            << QStringLiteral("x") + emoji << qsizetype(1 + 16383 * 4);
    }
    void longTextsAreCutAtACharacter()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, bytes);
        VelTextHistory history(m_path);
        history.add(Kind::Typing, Outcome::Failed, text);
        // The length is checked after a reload, so the cut text is what survives the file.
        VelTextHistory again(m_path);
        // value(0) gives a default Entry with empty text if nothing was kept, so the test fails on
        // the byte count instead of crashing.
        const QString kept = again.entries().value(0).text;
        QCOMPARE(kept.toUtf8().size(), bytes);
        // startsWith shows that only the end was dropped. The absence of U+FFFD shows that no
        // UTF-8 sequence was split, since decoding a split sequence would produce that character.
        QVERIFY(text.startsWith(kept));
        QVERIFY(!kept.contains(QChar::ReplacementCharacter));
    }

    // Only the user may read what was said, and a write replaces the file as
    // a whole: the old one is never rewritten in place (a crash in the middle
    // of a write leaves the old list, not half of a new one).
    void fileIsPrivateAndReplacedWhole()
    {
        // Clearing the umask means a mode of 0600 can only come from the history code itself:
        // under umask 077 any new file would be 0600 and the check would prove nothing. The old
        // umask is restored right after the add.
        const mode_t before = ::umask(0);
        VelTextHistory history(m_path);
        history.add(Kind::Typing, Outcome::Pasted, QStringLiteral("first"));
        ::umask(before);
        struct stat status {
        };
        QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &status), 0);
        // Only the permission bits are compared; 0600 is read and write for the owner alone.
        QCOMPARE(status.st_mode & 0777, mode_t(0600));

        const QString link = m_path + QStringLiteral(".old");
        // A hard link keeps the first file's inode reachable under a second name. If the next add
        // rewrote that inode in place, the .old name would show the new content.
        QCOMPARE(::link(QFile::encodeName(m_path).constData(), QFile::encodeName(link).constData()), 0);
        QFile old(link);
        QVERIFY(old.open(QIODevice::ReadOnly));
        const QByteArray oldContent = old.readAll();
        old.close();
        history.add(Kind::Typing, Outcome::Pasted, QStringLiteral("second"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        // Unchanged bytes under the link mean the second add made a new file at the path and left
        // the old inode alone.
        QCOMPARE(old.readAll(), oldContent);
        QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &status), 0);
        // The replacement file must also be 0600, now with the normal umask back in place.
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
    }

    // A damaged line costs that entry only; nothing makes loading fail.
    void damagedLinesCostOnlyThemselves()
    {
        // One line for each kind of damage: not JSON, raw bytes, an unknown kind, an unparsable
        // time, an empty text, an array instead of an object, and a cut-off last line. Only the
        // first and the eighth line are whole. The binary line is given an explicit length of 11
        // because it holds a zero byte.
        const QList<QByteArray> lines {
            R"({"time":"2026-01-02T03:04:05.000+00:00","kind":"typing","outcome":"pasted","text":"one"})",
            "not json at all",
            QByteArray("\xff\xfe\x00\x01 binary", 11),
            R"({"time":"2026-01-02T03:04:06.000+00:00","kind":"dance","outcome":"pasted","text":"x"})",
            R"({"time":"never","kind":"typing","outcome":"pasted","text":"x"})",
            R"({"time":"2026-01-02T03:04:06.000+00:00","kind":"typing","outcome":"pasted","text":""})",
            R"(["an", "array"])",
            R"({"time":"2026-01-02T03:04:07.000+00:00","kind":"search","outcome":"opened","text":"two"})",
            // cut short by a crash in the middle of a write
            "{\"time\":\"2026-01-02T03:04:08.000+00:00\",\"kind\":\"typing\",\"te",
        };
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The lines are joined with newlines and the last one has none, as a write broken off
        // midway would leave it.
        file.write(lines.join('\n'));
        file.close();
        VelTextHistory history(m_path);
        // The two whole lines survive in file order, which shows that the empty-text line is
        // dropped as well.
        QCOMPARE(texts(history), (QStringList {QStringLiteral("one"), QStringLiteral("two")}));
        // The next change writes a clean file with what was kept.
        history.add(Kind::Typing, Outcome::Pasted, QStringLiteral("three"));
        // A fresh instance shows that the damaged lines are gone from the rewritten file.
        VelTextHistory again(m_path);
        QCOMPARE(texts(again),
            (QStringList {QStringLiteral("three"), QStringLiteral("one"), QStringLiteral("two")}));
    }

    void switchingOffDeletesWhatIsKept()
    {
        VelTextHistory history(m_path);
        // The spy counts changed emissions from here on, to check that ignored adds emit nothing.
        QSignalSpy changed(&history, &VelTextHistory::changed);
        history.add(Kind::Typing, Outcome::Pasted, QStringLiteral("secret"));
        QVERIFY(QFile::exists(m_path));
        // Turning history off empties the list and deletes the file right away, not at the next
        // write.
        history.setEnabled(false);
        QVERIFY(!history.isEnabled());
        QVERIFY(history.entries().isEmpty());
        QVERIFY(!QFile::exists(m_path));
        history.add(Kind::Typing, Outcome::Pasted, QStringLiteral("while off"));
        QVERIFY(history.entries().isEmpty());
        QVERIFY(!QFile::exists(m_path));
        QCOMPARE(changed.size(), 2); // the add and the switch; nothing while off

        // Off is remembered; a file left from elsewhere is not read but removed.
        QFile stray(m_path);
        // The file is written behind the history's back while the defaults say off.
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.write(
            R"({"time":"2026-01-02T03:04:05.000+00:00","kind":"typing","outcome":"pasted","text":"old"})"
            "\n");
        stray.close();
        // The new instance reads the off switch from the shared defaults, so it deletes the stray
        // file without loading its entry.
        VelTextHistory restarted(m_path);
        QVERIFY(restarted.entries().isEmpty());
        QVERIFY(!QFile::exists(m_path));

        // Turning history on again starts from empty, and a fresh instance finds only the entry
        // added after that.
        restarted.setEnabled(true);
        restarted.add(Kind::Typing, Outcome::Pasted, QStringLiteral("kept again"));
        QCOMPARE(texts(VelTextHistory(m_path)), QStringList {QStringLiteral("kept again")});
    }

    void removeAndClear()
    {
        VelTextHistory history(m_path);
        // Adds a, b and c, so the list is c, b, a (newest first) and index 1 is b.
        for (const char *text : {"a", "b", "c"})
            history.add(Kind::Typing, Outcome::Pasted, QString::fromLatin1(text));
        history.remove(1);
        history.remove(7); // out of range: nothing
        // A fresh instance sees c and a, so remove writes the file as well as changing the list.
        QCOMPARE(texts(VelTextHistory(m_path)), (QStringList {QStringLiteral("c"), QStringLiteral("a")}));
        history.clear();
        QVERIFY(history.entries().isEmpty());
        // clear deletes the file instead of writing an empty one.
        QVERIFY(!QFile::exists(m_path));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(tst_text_history)
#include "tst_text_history.moc"
