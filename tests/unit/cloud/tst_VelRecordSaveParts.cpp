// The parts of the save queue that stand alone: the pending-saves file as
// existing users have it on disk, and the pauses between tries.
#include "cloud/VelPendingSaveFile.h"
#include "cloud/VelSavePauses.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class tst_VelRecordSaveParts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A list written before creations were marked reads as before, and is
    // written back byte for byte; a marked creation survives the round trip.
    void pendingFileKeepsItsFormat()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pendingRecordSaves.json"));
        const QByteArray old
            = R"([{"attempts":3,"fileName":"A1 20260101120000 录音.wav","filePath":"/x/A1 20260101120000 录音.wav","key":"k1","playURL":"","record":{"filename":"A1 20260101120000 录音.wav"},"recordId":"17"}])";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(old);
        }
        VelPendingSaveFile store(path);
        const VelPendingSaveFile::Contents contents = store.read();
        QCOMPARE(contents.opened, VelPendingSaveFile::Opened::Read);
        QVERIFY(contents.complete);
        QCOMPARE(contents.elements.size(), 1);
        bool exact = false;
        std::optional<VelPendingSave> save = VelPendingSaveFile::parse(contents.elements.first(), 50, &exact);
        QVERIFY(save && exact);
        QCOMPARE(save->recordId, QStringLiteral("17"));
        QCOMPARE(save->attempts, 3);
        QVERIFY(!save->createSent);
        QCOMPARE(VelPendingSaveFile::toJson(*save), contents.elements.first());

        save->createSent = true;
        save->stored.clear();
        QList<VelPendingSave> saves {*save};
        QVERIFY(store.write(saves));
        const VelPendingSaveFile::Contents again = store.read();
        QCOMPARE(again.elements.size(), 1);
        QVERIFY(VelPendingSaveFile::parse(again.elements.first(), 50)->createSent);
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("pendingRecordSaves.json")});
    }

    // A list that is a link is neither read nor written through.
    void pendingFileThroughALinkIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("elsewhere.json"));
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[]");
        }
        const QString path = dir.filePath(QStringLiteral("pendingRecordSaves.json"));
        QVERIFY(QFile::link(target, path));
        VelPendingSaveFile store(path);
        QCOMPARE(store.read().opened, VelPendingSaveFile::Opened::LeftAlone);
        QList<VelPendingSave> saves {VelPendingSave {}};
        QVERIFY(!store.write(saves));
        QVERIFY(store.refused());
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[]"));
    }

    // A save's own pause doubles with its failures; while failures follow
    // each other every save is held back; a completed save lifts that.
    void pausesGrowAndHoldEverySave()
    {
        VelSavePauses pauses;
        pauses.setBackoff({100, 1000});
        QCOMPARE(pauses.backoffMs(0), 100);
        QCOMPARE(pauses.backoffMs(3), 400);
        QCOMPARE(pauses.backoffMs(20), 1000);
        QCOMPARE(pauses.failed(1, 10000), 100);
        QCOMPARE(pauses.holdUntil(), 10100);
        QCOMPARE(pauses.failed(1, 10000), 200); // a second failure in a row, another save
        QCOMPARE(pauses.holdUntil(), 10200);
        QCOMPARE(pauses.failed(4, 10000), 800);
        pauses.stepSucceeded();
        QCOMPARE(pauses.failed(1, 20000), 100);
        pauses.clear();
        QCOMPARE(pauses.holdUntil(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_VelRecordSaveParts)
#include "tst_VelRecordSaveParts.moc"
