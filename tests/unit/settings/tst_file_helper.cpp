// The Documents-folder helper: paths, and files opened to truncate or append.

#include "settings/VelSanboxFileManager.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Each test uses the process-wide manager from sharedManager(); m_dir holds the files the tests
// make and is removed when the test object goes.
class TestFileHelper : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // A file that cannot be opened reads as the marker "<unreadable>", so a failed open shows in
    // the QCOMPARE output instead of passing for empty content.
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

private slots:
    // Test mode points QStandardPaths at test locations, so the Documents folder compared below is
    // not the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void pathsAreInTheDocumentsFolder()
    {
        auto &files = VelSanboxFileManager::sharedManager();
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QCOMPARE(files.getDocumentPath(), documents);
        // The expected path is the Documents folder plus "/" and the name as given, space
        // included.
        QCOMPARE(files.getAFilePathBasedOnAFileName(QStringLiteral("a b.wav")), documents + "/a b.wav");
    }

    void truncateOrAppend_data()
    {
        QTest::addColumn<bool>("append");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("append NO removes the old content") << false << QByteArray("new");
        QTest::newRow("append YES writes at the end") << true << QByteArray("old contentnew");
    }

    void truncateOrAppend()
    {
        QFETCH(bool, append);
        QFETCH(QByteArray, expected);
        // Each data row gets its own file, named from the append flag, so the two rows never share
        // content.
        const QString path = m_dir.filePath(QStringLiteral("file-%1").arg(append));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // The file starts with the 11 bytes "old content": appending gives "old contentnew",
            // truncating leaves only "new".
            old.write("old content");
        }
        auto handle = VelSanboxFileManager::sharedManager().createFileHandleWithPath(path, append);
        QVERIFY(handle);
        QCOMPARE(handle->write("new"), 3);
        handle.reset(); // releasing the handle closes it
        QCOMPARE(contents(path), expected);
    }

    void newFilesAndFailures()
    {
        auto &files = VelSanboxFileManager::sharedManager();
        const QString path = m_dir.filePath(QStringLiteral("created.bin"));
        // With append false, a file that does not exist yet is still created.
        auto handle = files.createFileHandleWithPath(path, false);
        QVERIFY(handle);
        handle.reset();
        QVERIFY(QFile::exists(path));
        // testFlags passes only if the owner can both read and write.
        QVERIFY(QFile::permissions(path).testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        // An empty path and a path inside a folder that does not exist both give a null handle;
        // the missing folder is not created.
        QVERIFY(!files.createFileHandleWithPath(QString(), true));
        QVERIFY(!files.createFileHandleWithPath(m_dir.filePath("missing-folder/x.wav"), true));
    }
};

QTEST_GUILESS_MAIN(TestFileHelper)
#include "tst_file_helper.moc"
