// Saving a recording against the real local service: the record, the upload
// and the update as the service receives them, each failure the service can
// be switched to, and the list of unfinished saves across a restart.
#include "../../common/LocalServiceProcess.h"

#include "cloud/VelHttpRequestManager.h"
#include "cloud/VelRecordSaveQueue.h"
#include "cloud/VelaliyunOSSUtil.h"
#include "settings/VelLanguageManager.h"
#include "settings/VelSanboxFileManager.h"
#include "speech/VelWavFile.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelServiceConfig.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>

#include <sys/stat.h>

namespace {

// A second of a rising tone in a finished WAV file.
QString writeWav(const QString &folder, const QString &name)
{
    // 16000 samples of two bytes give 32000 bytes of PCM. `(i * 37) % 20000 - 10000` climbs from
    // -10000 and wraps back down each time the product passes a multiple of 20000. For example, i
    // = 1 gives -9963, and i = 541 gives 20017 % 20000 - 10000 = -9983.
    QByteArray pcm;
    for (int i = 0; i < 16000; ++i) {
        const qint16 sample = qint16((i * 37) % 20000 - 10000);
        // Each sample's two bytes go in as they lie in memory, in the host's byte order.
        pcm.append(reinterpret_cast<const char *>(&sample), 2);
    }
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    // An empty path tells the caller the file could not be created.
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // The header is sized by the PCM byte count, so the file is a finished WAV.
    // unfinishedRecordingIsSavedOnce writes `header(0)` instead to leave a file whose header was
    // never filled in.
    file.write(VelWavFile::header(pcm.size()) + pcm);
    return path;
}

// The record map handed to the queue. userid "7" is the user that recordsNamed queries with
// `getRecords?userid=7`, and "filename" is the field it matches on, so every record saved here can
// be found again by its file name.
QVariantMap recordFor(const QString &fileName, const QString &translated)
{
    QVariantMap record {{"filename", fileName}, {"recordTitle", "20260101120000 录音"}, {"content", "你好"},
        {"userid", "7"}, {"attr2", "9"}, {"duration", "1"}, {"channalname", "暂无经销商渠道"},
        {"productname", "Travik Vazade"}};
    // translatedText is added only for a non-empty translation, so the "without translations" row
    // can check that the service got no such key, or got a null one.
    if (!translated.isEmpty())
        record.insert("translatedText", translated);
    return record;
}

} // namespace

// All test functions share one local service process, started once in initTestCase and stopped in
// cleanupTestCase. init clears the service's failure switches before every test function and data
// row. Each test uses its own file names and store files so the records of earlier tests do not
// get in its way.
class tst_record_save_flow : public QObject
{
    Q_OBJECT

private slots:
    // In test mode QStandardPaths returns test locations, so anything the app writes there stays
    // away from the user's real folders.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The temporary folders must exist before the service is started with its data kept in
        // m_data.
        QVERIFY(m_data.isValid() && m_files.isValid() && m_store.isValid());
        // On failure the service's own output is shown as the message.
        QVERIFY2(m_service.start(m_data.path()), m_service.output().constData());
        // The defaults are kept in m_values so that tests which point the app elsewhere can put
        // them back. Only the API base and the object store endpoint are moved to the local
        // service.
        m_values = VelServiceConfig::buildDefaults();
        m_values.serviceApiBaseUrl = m_service.base("api");
        // The endpoint keeps a host name under localhost but uses the service's "oss" port. The
        // object() helper below connects to loopback and sends that host name as the Host header.
        m_values.ossEndpoint
            = QStringLiteral("http://oss-cn-shenzhen.localhost:%1").arg(m_service.port("oss"));
        VelServiceConfig::setOverridesForTesting(m_values);
        // init_config reads the configuration again, so it must come after setOverridesForTesting.
        // The secret-refusal row repeats this pair of calls when it changes the key and again when
        // it puts it back.
        VelaliyunOSSUtil::sharedVelaliyunOSSUtil().init_config();
        // The pending-saves file may name recordings of this folder only.
        VelSanboxFileManager::sharedManager().setRecordingsDirectory(m_files.path());
        // The expected notice texts in the data tables below are in that language, so this index
        // must not change.
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(0); // notices in Chinese
        // Each reload notification bumps m_reloads. savesRecordFileAndPlayAddress expects exactly
        // one per completed save.
        VelNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VelNotification::HadRecordListNotifation), this, [this] { ++m_reloads; });
    }
    void cleanupTestCase() { m_service.stop(); }
    // init runs before every test function and every data row. DELETE clears whatever failure
    // switches a previous row set, so none of them carries over.
    void init() { QCOMPARE(failures("DELETE").status, 200); }

    // A complete save: one record with the transcript (and the translations
    // when there are any), the file byte for byte at its play address, and
    // the records list told to reload.
    void savesRecordFileAndPlayAddress_data()
    {
        QTest::addColumn<QString>("translated");
        QTest::newRow("without translations") << QString();
        QTest::newRow("with translations") << QStringLiteral("HelloGoodbye");
    }
    void savesRecordFileAndPlayAddress()
    {
        QFETCH(QString, translated);
        // Each row gets its own file name (…01 or …02), so onlyRecordNamed finds exactly one
        // record. The spaces in the name are what the %20 check below relies on.
        const QString name
            = QStringLiteral("A1B2C3D4E5F6 2026010112000%1 录音.wav").arg(translated.isEmpty() ? 1 : 2);
        const QString path = writeWav(m_files.path(), name);
        // The store file is named by the translation's length, so the two rows use saves-0.json
        // and saves-12.json ("HelloGoodbye" has 12 characters).
        VelRecordSaveQueue queue(m_store.filePath(QStringLiteral("saves-%1.json").arg(translated.size())));
        QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
        // The count is taken before the save, so the compare below sees only this save's
        // notification.
        const int reloads = m_reloads;
        queue.saveRecord(recordFor(name, translated), name, path);
        QVERIFY(saved.wait(10000));
        QCOMPARE(m_reloads, reloads + 1);
        // A completed save leaves nothing on the pending list.
        QVERIFY(queue.pending().isEmpty());

        // onlyRecordNamed returns an empty object for zero records or for duplicates, so a second
        // record makes the content compare fail.
        const QJsonObject record = onlyRecordNamed(name);
        QCOMPARE(record.value("content").toString(), QStringLiteral("你好"));
        // Without a translation the stored record must have no translatedText, or a null one. With
        // one, the text must be present.
        QCOMPARE(record.contains("translatedText") && !record.value("translatedText").isNull(),
            !translated.isEmpty());
        if (!translated.isEmpty())
            QCOMPARE(record.value("translatedText").toString(), translated);
        // The id is compared as a string because the JSON value may be a number. recordSaved's
        // second argument carries the id the queue got from the service.
        QCOMPARE(record.value("id").toVariant().toString(), saved.first().at(1).toString());
        const QString playURL = record.value("attr1").toString();
        // The spaces in the file name must reach the play address percent-encoded.
        QVERIFY2(playURL.contains(QStringLiteral("%20")), qPrintable(playURL));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The object fetched from the play address must equal the WAV on disk byte for byte.
        QCOMPARE(object(playURL).body, file.readAll());
        // The update names the record it completes and nothing else.
        const QJsonObject update = QJsonDocument::fromJson(
            m_service.get(m_service.base("api") + "/admin/last-request?path=/api/editiorSaveRecord")
                .json()
                .value("body")
                .toString()
                .toUtf8())
                                       .object();
        // QJsonObject::keys() comes back sorted, so this fixed list pins the update to exactly
        // these two keys in any order they were sent.
        QCOMPARE(update.keys(), (QStringList {"attr1", "id"}));
    }

    // Each passing failure leaves the save where it stopped; a retry goes on
    // from there, so one record exists in the end.
    void failuresResumeWhereTheyStopped_data()
    {
        // Each value is a JSON body posted to the service's failure switches.
        QTest::addColumn<QByteArray>("switches");
        // "create" means the entry still has no record id; "upload" means it has an id but no play
        // address; "update" means it has both.
        QTest::addColumn<QString>("stoppedAt"); // create, upload, update
        QTest::newRow("creation without an id")
            << QByteArray(R"({"recordCreateWithoutId": true})") << "create";
        QTest::newRow("object put refused") << QByteArray(R"({"objectPutRefusals": 1})") << "upload";
        QTest::newRow("update refused") << QByteArray(R"({"recordUpdateRc": 5})") << "update";
    }
    void failuresResumeWhereTheyStopped()
    {
        QFETCH(QByteArray, switches);
        QFETCH(QString, stoppedAt);
        // The six digits come from the switches' hash, zero-padded (a remainder of 4213 gives
        // "004213"), so each row has its own recording and record.
        const QString name = QStringLiteral("F00000000000 20260102%1 录音.wav")
                                 .arg(qHash(switches) % 1000000, 6, 10, QLatin1Char('0'));
        const QString path = writeWav(m_files.path(), name);
        // The switches are set after init has cleared the previous ones.
        QCOMPARE(failures("POST", switches).status, 200);

        VelRecordSaveQueue queue(m_store.filePath(name + QStringLiteral(".json")));
        // A short backoff lets the retry come well within the ten-second waits below.
        queue.setBackoff({300, 300});
        QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
        QSignalSpy deferred(&queue, &VelRecordSaveQueue::saveDeferred);
        queue.saveRecord(recordFor(name, QString()), name, path);

        // The first attempt fails and the save is put back on the list rather than given up.
        QVERIFY(deferred.wait(10000));
        QCOMPARE(queue.pending().size(), 1);
        const VelRecordSaveQueue::Entry waiting = queue.pending().first();
        // The entry's recordId and playURL show how far the first attempt got.
        QCOMPARE(waiting.recordId.isEmpty(), stoppedAt == QLatin1String("create"));
        QCOMPARE(waiting.playURL.isEmpty(), stoppedAt != QLatin1String("update"));
        // The retry then completes the save.
        QVERIFY(saved.wait(10000));
        // One deferral means the save was completed by the first retry.
        QCOMPARE(deferred.size(), 1);
        QVERIFY(queue.pending().isEmpty());
        // A creation whose reply lost its id made its record all the same:
        // the retry finds it by name instead of making a second one.
        const QJsonArray records = recordsNamed(name);
        QCOMPARE(records.size(), 1);
        // With one record, last() is that record; its play address shows the upload finished.
        QVERIFY(!records.last().toObject().value("attr1").toString().isEmpty());
    }

    // The service stores the record and its answer comes after the app gave
    // up waiting: the retry finds that record, so one exists in the end.
    void creationAnsweredTooLateMakesOneRecord()
    {
        const QString name = QStringLiteral("7A7E00000000 20260112120000 录音.wav");
        const QString path = writeWav(m_files.path(), name);
        // The reply is held back longer than the app waits for it. The service still stores the
        // record, while the app treats the creation as unanswered.
        QCOMPARE(failures("POST", R"({"recordCreateReplyDelayMs": 16500})").status, 200);
        VelRecordSaveQueue queue(m_store.filePath(QStringLiteral("late.json")));
        queue.setBackoff({300, 300});
        QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
        QSignalSpy progressed(&queue, &VelRecordSaveQueue::saveProgressed);
        queue.saveRecord(recordFor(name, QString()), name, path);
        // The long wait covers the delayed reply as well as the retry after it.
        QVERIFY(saved.wait(45000));
        // The first progress step reports "found": the retry located the record by its name
        // instead of creating a second one.
        QCOMPARE(progressed.first().at(1).toString(), QStringLiteral("found"));
        const QJsonArray records = recordsNamed(name);
        QCOMPARE(records.size(), 1);
        QVERIFY(!records.first().toObject().value("attr1").toString().isEmpty());
    }

    // A recording the app did not live to end (only the journal knows it) is
    // repaired and saved at the next start, once: also when the app ended
    // between handing it to the list and letting go of it in the journal,
    // or after it had been saved already.
    void unfinishedRecordingIsSavedOnce_data()
    {
        QTest::addColumn<QString>("state");
        // "journal": only the in-progress journal knows the recording.
        QTest::newRow("in the journal only") << "journal";
        // "both": the journal entry was also copied onto the pending list.
        QTest::newRow("in the journal and on the list") << "both";
        // "saved": the service already holds the record from an earlier save.
        QTest::newRow("in the journal, saved already") << "saved";
    }
    void unfinishedRecordingIsSavedOnce()
    {
        QFETCH(QString, state);
        QTemporaryDir store;
        // The four digits come from the state's hash, so each row has its own recording.
        const QString name = QStringLiteral("C4A500000000 2026011312%1 录音.wav")
                                 .arg(qHash(state) % 10000, 4, 10, QLatin1Char('0'));
        // The header never filled in, the last sample cut in half.
        const QString path = m_files.filePath(name);
        {
            QFile wav(path);
            QVERIFY(wav.open(QIODevice::WriteOnly));
            // A zero-size header followed by 3 × 32000 + 1 = 96001 bytes. The odd byte is the half
            // sample.
            wav.write(VelWavFile::header(0) + QByteArray(3 * 32000 + 1, '\x11'));
        }
        // The record as it stands when a recording begins: no duration and an empty transcript.
        QVariantMap record = recordFor(name, QString());
        record.remove("duration");
        record.insert("content", QString());
        const QString storePath = store.filePath(QStringLiteral("saves.json"));
        {
            // The queue is destroyed with the recording begun but never ended, so only the journal
            // beside the store file holds it.
            VelRecordSaveQueue crashed(storePath);
            crashed.recordingBegun(record, name, path);
        }
        // The journal lives in the same folder as the store file, under its own name.
        QFile journal(store.filePath(QStringLiteral("recordingsInProgress.json")));
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QJsonArray begun = QJsonDocument::fromJson(journal.readAll()).array();
        QCOMPARE(begun.size(), 1);
        // For "both", the journal's entry is also written as the pending list, as if the app had
        // ended between the two steps.
        if (state == QLatin1String("both"))
            writeStore(storePath, {begun.first().toObject()});
        QTemporaryDir elsewhere;
        // For "saved", a separate queue with its own store file saves the record first. Its store
        // lives in a different temporary folder, so it does not touch storePath.
        if (state == QLatin1String("saved")) {
            VelRecordSaveQueue earlier(elsewhere.filePath(QStringLiteral("saves.json")));
            QSignalSpy saved(&earlier, &VelRecordSaveQueue::recordSaved);
            earlier.saveRecord(record, name, path);
            QVERIFY(saved.wait(10000));
        }

        // Two starts on the same store: the first must save the recording exactly once, and the
        // second must find nothing left to save.
        for (int start = 0; start < 2; ++start) {
            VelRecordSaveQueue next(storePath);
            // The repair callback returns the duration to store: "3" when patchSizes succeeds and
            // "?" otherwise. The check on the stored duration below relies on this.
            next.setRecordingRepair([](const QString &file) {
                return VelWavFile::patchSizes(file) ? QStringLiteral("3") : QStringLiteral("?");
            });
            QSignalSpy loaded(&next, &VelRecordSaveQueue::pendingLoaded);
            QSignalSpy saved(&next, &VelRecordSaveQueue::recordSaved);
            next.resumePending();
            QVERIFY(loaded.wait(5000));
            // recordSaved may already have fired while waiting for pendingLoaded, hence the size
            // check before waiting.
            if (start == 0)
                QVERIFY(saved.size() == 1 || saved.wait(10000));
            else
                QVERIFY(!saved.wait(1000));
        }
        const QJsonArray records = recordsNamed(name);
        QCOMPARE(records.size(), 1);
        // Only the journal-only path runs the repair and fills in the duration. In the other
        // states the record came from the list entry or from the earlier save, which has no
        // duration.
        QCOMPARE(records.first().toObject().value("duration").toString(),
            state == QLatin1String("journal") ? QStringLiteral("3") : QString());
        QFile wav(path);
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray bytes = wav.readAll();
        if (state
            != QLatin1String("both")) { // on the list: the recording was ended, and its file finished, then
            // The repaired file is the 44-byte header plus 96000 bytes of data. The trailing half
            // sample is gone, and the header now states the data size.
            QCOMPARE(bytes.size(), 44 + 3 * 32000);
            QCOMPARE(bytes.left(44), VelWavFile::header(3 * 32000));
        }
        // In every state the stored object matches the file as it is now on disk.
        QCOMPARE(object(records.first().toObject().value("attr1").toString()).body, bytes);
    }

    // A save kept from before the recordings folder changed is still one of
    // the app's recordings.
    void pendingSaveFromAnEarlierFolderIsSaved()
    {
        QTemporaryDir earlierFolder;
        const QString name = QStringLiteral("EA1100000000 20260114120000 录音.wav");
        const QString path = writeWav(earlierFolder.path(), name);
        // Setting the earlier folder and then the current one makes the manager know the earlier
        // folder as a former recordings folder.
        VelSanboxFileManager::sharedManager().setRecordingsDirectory(earlierFolder.path());
        VelSanboxFileManager::sharedManager().setRecordingsDirectory(m_files.path());
        const QString storePath = m_store.filePath(QStringLiteral("earlier-folder.json"));
        // The entry's path points into the earlier folder, not the current one.
        writeStore(storePath, {entry(name, path)});
        VelRecordSaveQueue queue(storePath);
        QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
        QSignalSpy dropped(&queue, &VelRecordSaveQueue::saveDropped);
        queue.resumePending();
        QVERIFY(saved.wait(10000));
        // The entry must not be dropped as a file outside the app's folder.
        QVERIFY(dropped.isEmpty());
        QCOMPARE(recordsNamed(name).size(), 1);
    }

    // With the service out of reach the save waits in its file; a queue
    // started later on that file finishes it once the service answers.
    void pendingSaveOutlivesItsQueue()
    {
        const QString name = QStringLiteral("0FF11E000000 20260103120000 录音.wav");
        const QString path = writeWav(m_files.path(), name);
        const QString storePath = m_store.filePath(QStringLiteral("offline.json"));
        {
            VelServiceConfig::Values unreachable = m_values;
            unreachable.serviceApiBaseUrl = QStringLiteral("http://127.0.0.1:9"); // discard: nothing listens
            VelServiceConfig::setOverridesForTesting(unreachable);
            VelRecordSaveQueue queue(storePath);
            // A one-minute backoff keeps any retry from happening in this scope, so the queue is
            // destroyed with the save still pending.
            queue.setBackoff({60000, 60000});
            QSignalSpy deferred(&queue, &VelRecordSaveQueue::saveDeferred);
            queue.saveRecord(recordFor(name, QString()), name, path);
            QVERIFY(deferred.wait(10000));
            // The real API address is restored before the queue goes out of scope.
            VelServiceConfig::setOverridesForTesting(m_values);
        }
        QVERIFY(QFile::exists(storePath));
        // The store file must not be readable by group or others.
        QCOMPARE(QFile::permissions(storePath) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        {
            VelRecordSaveQueue restarted(storePath);
            QSignalSpy saved(&restarted, &VelRecordSaveQueue::recordSaved);
            QSignalSpy loaded(&restarted, &VelRecordSaveQueue::pendingLoaded);
            restarted.resumePending();
            QVERIFY(loaded.wait(5000));
            // pendingLoaded's first argument is the number of entries read from the file: here,
            // the one deferred save.
            QCOMPARE(loaded.first().at(0).toInt(), 1);
            // The save may already have finished while waiting for pendingLoaded.
            QVERIFY(saved.size() == 1 || saved.wait(10000));
            QCOMPARE(saved.first().at(0).toString(), name);
            QCOMPARE(recordsNamed(name).size(), 1);
        }
        VelRecordSaveQueue afterwards(storePath);
        QSignalSpy loadedAfterwards(&afterwards, &VelRecordSaveQueue::pendingLoaded);
        afterwards.resumePending();
        QVERIFY(loadedAfterwards.wait(5000));
        // Once saved, the entry is gone from the file, so a third queue loads zero entries.
        QCOMPARE(loadedAfterwards.first().at(0).toInt(), 0);
    }

    // A save that can never succeed is tried once and given up: it leaves
    // the list, its WAV file stays, and the user is told once.
    void permanentRefusalsAreGivenUpAtOnce_data()
    {
        QTest::addColumn<QByteArray>("switches");
        // An empty trouble value means only the service's switches cause the failure.
        QTest::addColumn<QString>("trouble"); // "secret": a refused signature; "removed": no file
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("uploaded");
        // The expected notice begins with this text and ends with the recording's path.
        const QString kept = QStringLiteral("录音未能保存到云端，已保存在本地：");
        QTest::newRow("creation refused (rc 5)")
            << QByteArray(R"({"recordCreateRc": 5})") << "" << kept << false;
        // On a refused update the object had already been uploaded, hence true in the last column.
        QTest::newRow("record deleted meanwhile (rc 2 on update)")
            << QByteArray(R"({"recordUpdateRc": 2})") << "" << kept << true;
        QTest::newRow("store: too large (413)")
            << QByteArray(R"({"objectPutRefusals": 1, "objectPutRefusalStatus": 413})") << "" << kept
            << false;
        // No switches are set: the wrong secret configured below makes the store refuse the
        // signature.
        QTest::newRow("store: signature refused (403)") << QByteArray() << "secret" << kept << false;
        QTest::newRow("file removed")
            << QByteArray() << "removed" << QStringLiteral("录音未能保存到云端，录音文件已不存在：") << false;
    }
    void permanentRefusalsAreGivenUpAtOnce()
    {
        QFETCH(QByteArray, switches);
        QFETCH(QString, trouble);
        QFETCH(QString, notice);
        QFETCH(bool, uploaded);
        const QString name
            = QStringLiteral("AB0000000000 20260104%1 录音.wav")
                  .arg(QTest::currentDataTag() ? qHash(QByteArray(QTest::currentDataTag())) % 1000000 : 0, 6,
                      10, QLatin1Char('0'));
        const QString path = writeWav(m_files.path(), name);
        if (trouble == QLatin1String("removed"))
            QVERIFY(QFile::remove(path));
        if (!switches.isEmpty())
            QCOMPARE(failures("POST", switches).status, 200);
        if (trouble == QLatin1String("secret")) {
            VelServiceConfig::Values wrongKey = m_values;
            wrongKey.ossAccessKeySecret = QStringLiteral("not-the-secret-the-store-knows-000000");
            VelServiceConfig::setOverridesForTesting(wrongKey);
            // init_config picks up the wrong secret for this save only. The lines after the wait
            // restore the right one.
            VelaliyunOSSUtil::sharedVelaliyunOSSUtil().init_config();
        }
        // The object count before the save shows whether this save uploaded anything.
        const int objectsBefore = objectCount();
        const QString storePath = m_store.filePath(name + QStringLiteral(".json"));
        VelRecordSaveQueue queue(storePath);
        // With 100 ms pauses, any retry would land inside the 800 ms wait below.
        queue.setBackoff({100, 100});
        QStringList notices;
        // The callback records only the notice body; the title is ignored.
        queue.setNotify([&notices](const QString &, const QString &body) { notices << body; });
        QSignalSpy refused(&queue, &VelRecordSaveQueue::saveRefused);
        QSignalSpy deferred(&queue, &VelRecordSaveQueue::saveDeferred);
        QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
        queue.saveRecord(recordFor(name, QString()), name, path);
        const bool wasRefused = refused.wait(10000);
        QTest::qWait(800); // several pauses: a retry would have come
        // The configuration is restored before QVERIFY, which returns on failure and would
        // otherwise leave the wrong settings for the tests that follow.
        VelServiceConfig::setOverridesForTesting(m_values);
        VelaliyunOSSUtil::sharedVelaliyunOSSUtil().init_config();
        QVERIFY(wasRefused);

        QCOMPARE(refused.size(), 1);
        QCOMPARE(deferred.size(), 0);
        QCOMPARE(saved.size(), 0);
        QVERIFY(queue.pending().isEmpty());
        QCOMPARE(notices.size(), 1);
        // The notice names the recording's full path after the fixed text.
        QCOMPARE(notices.first(), notice + path);
        // The WAV is kept in every case except the one where it was removed on purpose.
        QCOMPARE(QFile::exists(path), trouble != QLatin1String("removed"));
        QCOMPARE(objectCount(), objectsBefore + (uploaded ? 1 : 0));
        QFile store(storePath);
        QVERIFY(store.open(QIODevice::ReadOnly));
        // The store file is written back holding an empty array.
        QCOMPARE(QJsonDocument::fromJson(store.readAll()).array().size(), 0);
    }

    // Passing failures are tried again after pauses that grow, and the save
    // completes once the service answers; the file's digest is read once.
    void passingFailuresAreRetriedUntilSaved_data()
    {
        QTest::addColumn<QByteArray>("switches");
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("store busy (503, twice)") << QByteArray(R"({"objectPutRefusals": 2})") << false;
        QTest::newRow("store: too many requests (429, twice)")
            << QByteArray(R"({"objectPutRefusals": 2, "objectPutRefusalStatus": 429})") << false;
        // The "no network" row points the API at a port nothing listens on. The handler below
        // brings the service back after the second deferral.
        QTest::newRow("no network") << QByteArray() << true;
    }
    void passingFailuresAreRetriedUntilSaved()
    {
        QFETCH(QByteArray, switches);
        QFETCH(bool, unreachable);
        const QString name
            = QStringLiteral("CD0000000000 20260105%1 录音.wav")
                  .arg(qHash(QByteArray(QTest::currentDataTag())) % 1000000, 6, 10, QLatin1Char('0'));
        const QString path = writeWav(m_files.path(), name);
        if (!switches.isEmpty())
            QCOMPARE(failures("POST", switches).status, 200);
        if (unreachable) {
            VelServiceConfig::Values down = m_values;
            down.serviceApiBaseUrl = QStringLiteral("http://127.0.0.1:9");
            VelServiceConfig::setOverridesForTesting(down);
        }
        VelRecordSaveQueue queue(m_store.filePath(name + QStringLiteral(".json")));
        // The first pause is 200 ms. The gap check below expects at least that much between the
        // two deferrals.
        queue.setBackoff({200, 5000});
        QStringList notices;
        queue.setNotify([&notices](const QString &, const QString &body) { notices << body; });
        QElapsedTimer clock;
        clock.start();
        QList<qint64> deferredAt;
        // Records the time of each deferral since the save began.
        connect(&queue, &VelRecordSaveQueue::saveDeferred, this, [&](const QString &, const QString &) {
            deferredAt << clock.elapsed();
            // When unreachable, the real address returns after the second deferral, so the third
            // attempt succeeds. In the other rows the two refusals produce the same two deferrals.
            if (unreachable && deferredAt.size() == 2)
                VelServiceConfig::setOverridesForTesting(m_values); // the service is back
            else if (deferredAt.size() == 1)
                QCOMPARE(
                    queue.pending().first().contentMD5.isEmpty(), unreachable); // read at the first upload
        });
        QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
        queue.saveRecord(recordFor(name, QString()), name, path);
        const bool wasSaved = saved.wait(15000);
        // Restored before QVERIFY, which returns on failure, so later tests see the real service.
        VelServiceConfig::setOverridesForTesting(m_values);
        QVERIFY(wasSaved);
        QCOMPARE(deferredAt.size(), 2);
        // The second deferral must come at least one first pause after the first.
        QVERIFY2(deferredAt.at(1) - deferredAt.at(0) >= 200,
            qPrintable(QString::number(deferredAt.at(1) - deferredAt.at(0))));
        // Passing failures that end in a save send no notice.
        QVERIFY(notices.isEmpty());
        // The record has a play address, so the update after the upload went through.
        QCOMPARE(onlyRecordNamed(name).value("attr1").toString().isEmpty(), false);
    }

    // A save that keeps failing for passing reasons ends like a refusal
    // after its attempts run out.
    void attemptsRunOutIntoARefusal()
    {
        const QString name = QStringLiteral("EF0000000000 20260106120000 录音.wav");
        const QString path = writeWav(m_files.path(), name);
        // With 1000 refusals, every upload attempt fails.
        QCOMPARE(failures("POST", QByteArray(R"({"objectPutRefusals": 1000})")).status, 200);
        VelRecordSaveQueue queue(m_store.filePath(QStringLiteral("attempts.json")));
        // One-millisecond pauses let all the attempts run quickly.
        queue.setBackoff({1, 1});
        QStringList notices;
        queue.setNotify([&notices](const QString &, const QString &body) { notices << body; });
        QSignalSpy refused(&queue, &VelRecordSaveQueue::saveRefused);
        QSignalSpy deferred(&queue, &VelRecordSaveQueue::saveDeferred);
        queue.saveRecord(recordFor(name, QString()), name, path);
        QVERIFY(refused.wait(30000));
        // With kMaxAttempts attempts, each attempt but the last is deferred and the last becomes
        // the refusal.
        QCOMPARE(deferred.size(), VelRecordSaveQueue::kMaxAttempts - 1);
        // Exactly one notice, with the text used for a recording kept locally.
        QCOMPARE(notices, QStringList {QStringLiteral("录音未能保存到云端，已保存在本地：") + path});
        QVERIFY(QFile::exists(path));
    }

    // The pending-saves file can name only recordings of the app: a file
    // elsewhere, a FIFO, a link or a foreign name is dropped without any
    // request, while a proper entry beside it is saved.
    void pendingEntriesNameOnlyOurRecordings_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("/etc/hostname") << "hostname";
        QTest::newRow("a FIFO named like a recording") << "fifo";
        QTest::newRow("a link to a recording") << "link";
        QTest::newRow("a recording outside the folder") << "outside";
        QTest::newRow("another name in the folder") << "foreign";
    }
    void pendingEntriesNameOnlyOurRecordings()
    {
        QFETCH(QString, kind);
        // A six-digit tag from the kind's hash keeps each row's file names apart.
        const QString tag = QString::number(qHash(kind) % 1000000).rightJustified(6, QLatin1Char('0'));
        QString hostilePath;
        if (kind == QLatin1String("hostname")) {
            // A system file outside the recordings folder.
            hostilePath = QStringLiteral("/etc/hostname");
        } else if (kind == QLatin1String("fifo")) {
            hostilePath = m_files.filePath(QStringLiteral("FF0000000000 20260107%1 录音.wav").arg(tag));
            // A FIFO under a recording-shaped name inside the folder. mkfifo returns 0 on success.
            QCOMPARE(::mkfifo(QFile::encodeName(hostilePath).constData(), 0600), 0);
        } else if (kind == QLatin1String("link")) {
            // A real WAV outside the folder, linked from inside it under a recording-shaped name.
            const QString real = writeWav(m_other.path(), QStringLiteral("secret.wav"));
            hostilePath = m_files.filePath(QStringLiteral("11AA00000000 20260107%1 录音.wav").arg(tag));
            QVERIFY(QFile::link(real, hostilePath));
        } else if (kind == QLatin1String("outside")) {
            // A proper recording name, but in the wrong folder.
            hostilePath
                = writeWav(m_other.path(), QStringLiteral("22BB00000000 20260107%1 录音.wav").arg(tag));
        } else {
            // Inside the folder, but the name does not have a recording's form.
            hostilePath = writeWav(m_files.path(), QStringLiteral("notes-%1.wav").arg(tag));
        }
        const QString goodName = QStringLiteral("33CC00000000 20260107%1 录音.wav").arg(tag);
        const QString goodPath = writeWav(m_files.path(), goodName);
        const QString storePath = m_store.filePath(QStringLiteral("hostile-%1.json").arg(kind));
        // The bad entry comes first and the proper one second, so the proper one must still be
        // saved after the other is dropped.
        writeStore(
            storePath, {entry(QFileInfo(hostilePath).fileName(), hostilePath), entry(goodName, goodPath)});
        const int objectsBefore = objectCount();

        VelRecordSaveQueue queue(storePath);
        QStringList notices;
        queue.setNotify([&notices](const QString &, const QString &body) { notices << body; });
        QSignalSpy dropped(&queue, &VelRecordSaveQueue::saveDropped);
        QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
        QSignalSpy progressed(&queue, &VelRecordSaveQueue::saveProgressed);
        queue.resumePending();
        // The one save to complete must be the proper entry's.
        QVERIFY(saved.wait(10000));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().at(0).toString(), goodName);
        QCOMPARE(dropped.size(), 1);
        // saveDropped names the dropped entry by its path.
        QCOMPARE(dropped.first().at(0).toString(), hostilePath);
        // No progress step names the dropped entry, so no request was made for it.
        for (const QList<QVariant> &step : std::as_const(progressed))
            QCOMPARE(step.at(0).toString(), goodName);
        // Only the proper recording's object was uploaded.
        QCOMPARE(objectCount(), objectsBefore + 1);
        QVERIFY(recordsNamed(QFileInfo(hostilePath).fileName()).isEmpty());
        QVERIFY(queue.pending().isEmpty());
        // The user hears of the dropped one, once.
        QCOMPARE(notices, QStringList {QStringLiteral("录音未能保存到云端，已保存在本地：") + hostilePath});
    }

    // A cut-off pending-saves file is kept aside, and every complete entry in
    // it is saved.
    void truncatedPendingFileKeepsItsCompleteEntries()
    {
        const QString first = QStringLiteral("44DD00000000 20260108120001 录音.wav");
        const QString second = QStringLiteral("44DD00000000 20260108120002 录音.wav");
        const QString third = QStringLiteral("44DD00000000 20260108120003 录音.wav");
        const QString storePath = m_store.filePath(QStringLiteral("truncated.json"));
        writeStore(storePath,
            {entry(first, writeWav(m_files.path(), first)), entry(second, writeWav(m_files.path(), second)),
                entry(third, writeWav(m_files.path(), third))});
        QFile file(storePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        file.close();
        // Cut inside the third entry, the way a full disk or a crash leaves it.
        const QByteArray cut = whole.left(whole.indexOf(third.toUtf8()) + 5);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(cut);
        file.close();

        VelRecordSaveQueue queue(storePath);
        QSignalSpy loaded(&queue, &VelRecordSaveQueue::pendingLoaded);
        QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
        queue.resumePending();
        QVERIFY(loaded.wait(5000));
        // Only the two complete entries are loaded.
        QCOMPARE(loaded.first().at(0).toInt(), 2);
        // QTRY_COMPARE_WITH_TIMEOUT polls for up to 15 seconds while both saves finish.
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, 15000);
        QCOMPARE(recordsNamed(first).size(), 1);
        QCOMPARE(recordsNamed(second).size(), 1);
        // The damaged file is kept as truncated.json.broken-*, and exactly one such copy must
        // exist.
        const QStringList aside = QDir(m_store.path()).entryList({QStringLiteral("truncated.json.broken-*")});
        QCOMPARE(aside.size(), 1);
        QFile keptAside(m_store.filePath(aside.first()));
        QVERIFY(keptAside.open(QIODevice::ReadOnly));
        // The copy kept aside holds the cut bytes unchanged.
        QCOMPARE(keptAside.readAll(), cut);
    }

    // An entry with a '}' too many spoils only itself: the entries around it
    // are saved and the file is kept aside (such a file used to hold the
    // start-up reading until memory ran out).
    void strayBraceSpoilsOnlyItsEntry()
    {
        const QString first = QStringLiteral("45DD00000000 20260108130001 录音.wav");
        const QString second = QStringLiteral("45DD00000000 20260108130002 录音.wav");
        const QString third = QStringLiteral("45DD00000000 20260108130003 录音.wav");
        const QString storePath = m_store.filePath(QStringLiteral("stray-brace.json"));
        const auto text = [this](const QString &name) {
            // Each entry is written as one compact line of JSON. The lambda also writes the
            // entry's WAV file.
            return QJsonDocument(entry(name, writeWav(m_files.path(), name))).toJson(QJsonDocument::Compact);
        };
        // The second entry's closing '}' doubled.
        const QByteArray damaged = "[" + text(first) + ",\n" + text(second) + "},\n" + text(third) + "]";
        QFile file(storePath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();

        VelRecordSaveQueue queue(storePath);
        QSignalSpy loaded(&queue, &VelRecordSaveQueue::pendingLoaded);
        QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
        queue.resumePending();
        QVERIFY(loaded.wait(5000));
        // The first and third entries load; the second is lost.
        QCOMPARE(loaded.first().at(0).toInt(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, 15000);
        QCOMPARE(recordsNamed(first).size(), 1);
        // The spoiled entry makes no record on the service.
        QVERIFY(recordsNamed(second).isEmpty());
        QCOMPARE(recordsNamed(third).size(), 1);
        const QStringList aside = QDir(m_store.path()).entryList({QStringLiteral("stray-brace.json.broken-*")});
        QCOMPARE(aside.size(), 1);
    }

    // A recording ended in the first moments of a run, before the list of an
    // earlier run is read, does not overwrite that list.
    void saveBeforeTheListIsReadKeepsTheList()
    {
        const QString earlier = QStringLiteral("66FF00000000 20260111120001 录音.wav");
        const QString now = QStringLiteral("66FF00000000 20260111120002 录音.wav");
        const QString storePath = m_store.filePath(QStringLiteral("early.json"));
        writeStore(storePath, {entry(earlier, writeWav(m_files.path(), earlier))});
        VelRecordSaveQueue queue(storePath);
        QSignalSpy loaded(&queue, &VelRecordSaveQueue::pendingLoaded);
        QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
        // resumePending finishes later, as pendingLoaded is awaited only below. The saveRecord
        // call therefore runs before the earlier list has been read.
        queue.resumePending();
        queue.saveRecord(recordFor(now, QString()), now, writeWav(m_files.path(), now));
        QVERIFY(loaded.wait(5000));
        // The earlier entry is still in the file when it is read.
        QCOMPARE(loaded.first().at(0).toInt(), 1);
        // Both the earlier entry and the new save complete.
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 2, 15000);
        QCOMPARE(recordsNamed(earlier).size(), 1);
    }

    // The pending-saves file is never written through a link, and a
    // read-only one stays as it is.
    void pendingFileLinkOrReadOnlyIsLeftAlone_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("symlink") << true;
        QTest::newRow("read-only") << false;
    }
    void pendingFileLinkOrReadOnlyIsLeftAlone()
    {
        QFETCH(bool, link);
        const QString target
            = m_other.filePath(link ? QStringLiteral("linked.json") : QStringLiteral("readonly.json"));
        const QByteArray original = "[]";
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(original);
        }
        QVERIFY(
            QFile::setPermissions(target, link ? QFile::ReadOwner | QFile::WriteOwner : QFile::ReadOwner));
        // For the link row the store path is a symlink in the store folder; otherwise it is the
        // read-only file itself.
        const QString storePath = link ? m_store.filePath(QStringLiteral("linked.json")) : target;
        if (link)
            QVERIFY(QFile::link(target, storePath));
        const QString name = QStringLiteral("55EE00000000 2026010912000%1 录音.wav").arg(link ? 1 : 2);
        {
            VelRecordSaveQueue queue(storePath);
            QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
            queue.saveRecord(recordFor(name, QString()), name, writeWav(m_files.path(), name));
            // The save itself must still complete even though the list cannot be written.
            QVERIFY(saved.wait(10000));
        }
        // The link must still be a link and not replaced by a regular file; the read-only path
        // must not have become one.
        QCOMPARE(QFileInfo(storePath).isSymLink(), link);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The target still holds the original "[]".
        QCOMPARE(file.readAll(), original);
        // The mask 0x7077 keeps the owner, group and other bits and leaves out the Qt user bits.
        QCOMPARE(QFile::permissions(target) & 0x7077,
            (link ? QFile::ReadOwner | QFile::WriteOwner : QFile::ReadOwner) & 0x7077);
    }

private:
    static QJsonObject entry(const QString &fileName, const QString &filePath)
    {
        // An entry as the store file holds a save not yet started: a fresh key, the record, the
        // file's name and path, an empty recordId and playURL, and no attempts.
        return QJsonObject {{"key", QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {"record", QJsonObject::fromVariantMap(recordFor(fileName, QString()))}, {"fileName", fileName},
            {"filePath", filePath}, {"recordId", ""}, {"playURL", ""}, {"attempts", 0}};
    }
    static void writeStore(const QString &path, const QList<QJsonObject> &entries)
    {
        // The list is written as indented JSON, the layout the truncation test cuts into.
        QJsonArray array;
        for (const QJsonObject &object : entries)
            array.append(object);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
    }
    // Posts to or deletes the service's failure switches. init sends DELETE with an empty body.
    HttpResult failures(const QByteArray &method, const QByteArray &body = {})
    {
        return m_service.send(method, QUrl(m_service.base("api") + "/admin/failures"), body);
    }
    int objectCount()
    {
        // The number of objects the local store holds, used to see whether a save uploaded
        // anything.
        return m_service.get(m_service.base("api") + "/admin/objects")
            .json()
            .value("objects")
            .toArray()
            .size();
    }
    QJsonArray recordsNamed(const QString &name)
    {
        // Every record of user 7, filtered to those whose filename matches exactly.
        const QJsonArray all = m_service.get(m_service.base("api") + "/api/getRecords?userid=7")
                                   .json()
                                   .value("data")
                                   .toArray();
        QJsonArray named;
        for (const QJsonValue &record : all) {
            if (record.toObject().value("filename").toString() == name)
                named.append(record);
        }
        return named;
    }
    QJsonObject onlyRecordNamed(const QString &name)
    {
        // An empty object stands for both no match and more than one match.
        const QJsonArray records = recordsNamed(name);
        return records.size() == 1 ? records.first().toObject() : QJsonObject();
    }
    // The play address goes to the object store's loopback port with its own Host.
    HttpResult object(const QString &playURL)
    {
        QByteArray host;
        // connectableURL fills host, which is then sent as the Host header.
        const QUrl url = VelOSSClient::connectableURL(QUrl(playURL), host);
        return m_service.send("GET", url, {}, {{"Host", host}});
    }

    // The service's data folder.
    QTemporaryDir m_data;
    // The app's recordings folder, set in initTestCase.
    QTemporaryDir m_files;
    // Folder of the pending-save store files.
    QTemporaryDir m_store;
    // A folder outside the recordings folder, used for files the queue must not take or write
    // through.
    QTemporaryDir m_other;
    LocalServiceProcess m_service;
    // The configuration pointing at the local service. Tests that switch the configuration restore
    // these values.
    VelServiceConfig::Values m_values;
    // Number of records-list reload notifications seen so far.
    int m_reloads = 0;
};

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(tst_record_save_flow)
#include "tst_record_save_flow.moc"
