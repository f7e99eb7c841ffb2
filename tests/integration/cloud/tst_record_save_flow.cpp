// Saving a recording against the real local service: the record, the upload
// and the update as the service receives them, each failure the service can
// be switched to, and the list of unfinished saves across a restart.
#include "../../common/LocalServiceProcess.h"

#include "cloud/VelHttpRequestManager.h"
#include "cloud/VelRecordSaveQueue.h"
#include "cloud/VelaliyunOSSUtil.h"
#include "speech/VelWavFile.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelServiceConfig.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// A second of a rising tone in a finished WAV file.
QString writeWav(const QString &folder, const QString &name)
{
    QByteArray pcm;
    for (int i = 0; i < 16000; ++i) {
        const qint16 sample = qint16((i * 37) % 20000 - 10000);
        pcm.append(reinterpret_cast<const char *>(&sample), 2);
    }
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(VelWavFile::header(pcm.size()) + pcm);
    return path;
}

QVariantMap recordFor(const QString &fileName, const QString &translated)
{
    QVariantMap record {{"filename", fileName}, {"recordTitle", "20260101120000 录音"}, {"content", "你好"},
        {"userid", "7"}, {"attr2", "9"}, {"duration", "1"}, {"channalname", "暂无经销商渠道"},
        {"productname", "Travik Vazade"}};
    if (!translated.isEmpty())
        record.insert("translatedText", translated);
    return record;
}

} // namespace

class tst_record_save_flow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_data.isValid() && m_files.isValid() && m_store.isValid());
        QVERIFY2(m_service.start(m_data.path()), m_service.output().constData());
        m_values = VelServiceConfig::buildDefaults();
        m_values.serviceApiBaseUrl = m_service.base("api");
        m_values.ossEndpoint = QStringLiteral("http://oss-cn-shenzhen.localhost:%1").arg(m_service.port("oss"));
        VelServiceConfig::setOverridesForTesting(m_values);
        VelaliyunOSSUtil::sharedVelaliyunOSSUtil().init_config();
        VelNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VelNotification::HadRecordListNotifation), this, [this] { ++m_reloads; });
    }
    void cleanupTestCase() { m_service.stop(); }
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
        const QString name = QStringLiteral("A1B2C3D4E5F6 2026010112000%1 录音.wav").arg(translated.isEmpty() ? 1 : 2);
        const QString path = writeWav(m_files.path(), name);
        VelRecordSaveQueue queue(m_store.filePath(QStringLiteral("saves-%1.json").arg(translated.size())));
        QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
        const int reloads = m_reloads;
        queue.saveRecord(recordFor(name, translated), name, path);
        QVERIFY(saved.wait(10000));
        QCOMPARE(m_reloads, reloads + 1);
        QVERIFY(queue.pending().isEmpty());

        const QJsonObject record = onlyRecordNamed(name);
        QCOMPARE(record.value("content").toString(), QStringLiteral("你好"));
        QCOMPARE(record.contains("translatedText") && !record.value("translatedText").isNull(), !translated.isEmpty());
        if (!translated.isEmpty())
            QCOMPARE(record.value("translatedText").toString(), translated);
        QCOMPARE(record.value("id").toVariant().toString(), saved.first().at(1).toString());
        const QString playURL = record.value("attr1").toString();
        QVERIFY2(playURL.contains(QStringLiteral("%20")), qPrintable(playURL));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(object(playURL).body, file.readAll());
        // The update names the record it completes and nothing else.
        const QJsonObject update = QJsonDocument::fromJson(
            m_service.get(m_service.base("api") + "/admin/last-request?path=/api/editiorSaveRecord")
                .json().value("body").toString().toUtf8()).object();
        QCOMPARE(update.keys(), (QStringList {"attr1", "id"}));
    }

    // Each failure leaves the save where it stopped; a retry goes on from
    // there, so one record exists in the end. A refused creation uploads
    // nothing and is not tried again.
    void failuresResumeWhereTheyStopped_data()
    {
        QTest::addColumn<QByteArray>("switches");
        QTest::addColumn<QString>("stoppedAt"); // create, upload, update; "refused": given up
        QTest::newRow("creation refused") << QByteArray(R"({"recordCreateRc": 5})") << "refused";
        QTest::newRow("creation without an id")
            << QByteArray(R"({"recordCreateWithoutId": true})") << "create";
        QTest::newRow("object put refused") << QByteArray(R"({"objectPutRefusals": 1})") << "upload";
        QTest::newRow("update refused") << QByteArray(R"({"recordUpdateRc": 5})") << "update";
    }
    void failuresResumeWhereTheyStopped()
    {
        QFETCH(QByteArray, switches);
        QFETCH(QString, stoppedAt);
        const QString name = QStringLiteral("F00000000000 20260102%1 录音.wav").arg(qHash(switches) % 1000000, 6, 10, QLatin1Char('0'));
        const QString path = writeWav(m_files.path(), name);
        QCOMPARE(failures("POST", switches).status, 200);
        const int objectsBefore = objectCount();

        VelRecordSaveQueue queue(m_store.filePath(name + QStringLiteral(".json")));
        queue.setBackoff({300, 300});
        QSignalSpy saved(&queue, &VelRecordSaveQueue::recordSaved);
        QSignalSpy deferred(&queue, &VelRecordSaveQueue::saveDeferred);
        QSignalSpy refused(&queue, &VelRecordSaveQueue::saveRefused);
        queue.saveRecord(recordFor(name, QString()), name, path);

        if (stoppedAt == QLatin1String("refused")) {
            QVERIFY(refused.wait(10000));
            QVERIFY(queue.pending().isEmpty());
            QCOMPARE(objectCount(), objectsBefore);
            QVERIFY(recordsNamed(name).isEmpty());
            return;
        }
        QVERIFY(deferred.wait(10000));
        QCOMPARE(queue.pending().size(), 1);
        const VelRecordSaveQueue::Entry waiting = queue.pending().first();
        QCOMPARE(waiting.recordId.isEmpty(), stoppedAt == QLatin1String("create"));
        QCOMPARE(waiting.playURL.isEmpty(), stoppedAt != QLatin1String("update"));
        QVERIFY(saved.wait(10000));
        QCOMPARE(deferred.size(), 1);
        QVERIFY(queue.pending().isEmpty());
        // A creation whose reply lost its id leaves that record behind; the
        // retry makes the one that carries the file.
        const QJsonArray records = recordsNamed(name);
        QCOMPARE(records.size(), stoppedAt == QLatin1String("create") ? 2 : 1);
        QVERIFY(!records.last().toObject().value("attr1").toString().isEmpty());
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
            queue.setBackoff({60000, 60000});
            QSignalSpy deferred(&queue, &VelRecordSaveQueue::saveDeferred);
            queue.saveRecord(recordFor(name, QString()), name, path);
            QVERIFY(deferred.wait(10000));
            VelServiceConfig::setOverridesForTesting(m_values);
        }
        QVERIFY(QFile::exists(storePath));
        QCOMPARE(QFile::permissions(storePath) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        VelRecordSaveQueue restarted(storePath);
        QSignalSpy saved(&restarted, &VelRecordSaveQueue::recordSaved);
        restarted.resumePending();
        QCOMPARE(restarted.pending().size(), 1);
        QVERIFY(saved.wait(10000));
        QCOMPARE(saved.first().at(0).toString(), name);
        QCOMPARE(recordsNamed(name).size(), 1);
        VelRecordSaveQueue afterwards(storePath);
        afterwards.resumePending();
        QVERIFY(afterwards.pending().isEmpty());
    }

private:
    HttpResult failures(const QByteArray &method, const QByteArray &body = {})
    {
        return m_service.send(method, QUrl(m_service.base("api") + "/admin/failures"), body);
    }
    int objectCount() { return m_service.get(m_service.base("api") + "/admin/objects").json().value("objects").toArray().size(); }
    QJsonArray recordsNamed(const QString &name)
    {
        const QJsonArray all = m_service.get(m_service.base("api") + "/api/getRecords?userid=7").json().value("data").toArray();
        QJsonArray named;
        for (const QJsonValue &record : all) {
            if (record.toObject().value("filename").toString() == name)
                named.append(record);
        }
        return named;
    }
    QJsonObject onlyRecordNamed(const QString &name)
    {
        const QJsonArray records = recordsNamed(name);
        return records.size() == 1 ? records.first().toObject() : QJsonObject();
    }
    // The play address goes to the object store's loopback port with its own Host.
    HttpResult object(const QString &playURL)
    {
        QByteArray host;
        const QUrl url = VelOSSClient::connectableURL(QUrl(playURL), host);
        return m_service.send("GET", url, {}, {{"Host", host}});
    }

    QTemporaryDir m_data;
    QTemporaryDir m_files;
    QTemporaryDir m_store;
    LocalServiceProcess m_service;
    VelServiceConfig::Values m_values;
    int m_reloads = 0;
};

QTEST_GUILESS_MAIN(tst_record_save_flow)
#include "tst_record_save_flow.moc"
