// Model downloads against the real local service as the mirror: a good
// download lands under its name and becomes the choice; a wrong checksum, a
// refusal, a cancel and a full disk leave nothing behind and say so in words;
// a dropped connection resumes with a range, by itself or in a new run.

#include "../../common/LocalServiceProcess.h"

#include "platform/VelUserDefaults.h"
#include "settings/VelLanguageManager.h"
#include "speech/VelModelCatalog.h"
#include "speech/VelModelDownloads.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

constexpr qint64 kModelBytes = 3 * 1024 * 1024 + 123;
constexpr qint64 kDropAfter = 1024 * 1024 + 7;
const QString kGood = QStringLiteral("ggml-tiny.bin");
const QString kWrongSum = QStringLiteral("ggml-base.bin");

using State = VelModelDownloads::State;
using Failure = VelModelDownloads::Failure;

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20261214);
    for (char &c : bytes)
        c = char(generator.generate() & 0xff);
    return bytes;
}

} // namespace

class TestModelDownloads : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    LocalServiceProcess m_service;
    QByteArray m_model;
    QString m_models;

    QString modelsPath(const QString &name) const { return QDir(m_models).filePath(name); }

    void setSwitches(const QJsonObject &switches)
    {
        const auto reply = m_service.send("POST", QUrl(m_service.base("api") + "/admin/failures"),
            QJsonDocument(switches).toJson(), {{"Content-Type", "application/json"}});
        QVERIFY2(reply.status == 200, reply.body.constData());
    }

    QString lastRange()
    {
        const QJsonObject last
            = m_service.get(m_service.base("api") + "/admin/last-request?path=/models/" + kGood).json();
        for (const QJsonValue &header : last.value("headers").toArray()) {
            if (header.toArray().at(0).toString().compare("Range", Qt::CaseInsensitive) == 0)
                return header.toArray().at(1).toString();
        }
        return QString();
    }

    // Nothing of the file: neither the model, nor its part, nor what a resume needs.
    void verifyNothingLeftOf(const QString &file)
    {
        for (const QString &name : {file, file + ".part", file + ".part.json"})
            QVERIFY2(!QFileInfo::exists(modelsPath(name)), qPrintable(name + " is still there"));
    }

    void waitForEnd(VelModelDownloads &downloads, const QString &file, bool expectOk)
    {
        QSignalSpy finished(&downloads, &VelModelDownloads::finished);
        downloads.start(file);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.last().at(0).toString(), file);
        QCOMPARE(finished.last().at(1).toBool(), expectOk);
    }

private slots:
    void initTestCase()
    {
        // The models folder lives under the test's own home (a full-disk run
        // names the folder it mounted).
        const QString home = qEnvironmentVariableIsSet("VEL_TEST_HOME")
            ? qEnvironmentVariable("VEL_TEST_HOME")
            : m_dir.filePath("home");
        qputenv("HOME", QFile::encodeName(home));
        QStandardPaths::setTestModeEnabled(true);
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_dir.filePath("defaults.ini"));
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(1); // the words checked are English
        m_models = VelModelCatalog::modelsFolder();
        QVERIFY(m_models.startsWith(home));

        m_model = randomBytes(kModelBytes);
        QDir().mkpath(m_dir.filePath("mirror"));
        for (const QString &name : {kGood, kWrongSum}) {
            QFile file(m_dir.filePath("mirror/" + name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(m_model) == kModelBytes);
        }
        const QByteArray sum = QCryptographicHash::hash(m_model, QCryptographicHash::Sha256).toHex();
        VelModelCatalog::setOffersForTesting({
            {kGood, "tiny", true, kModelBytes, sum, 1, 1, 1, 1},
            {kWrongSum, "base", true, kModelBytes, QByteArray(64, '0'), 1, 1, 1, 1},
        });
        QVERIFY2(m_service.start(m_dir.filePath("service"), {"--model-mirror", m_dir.filePath("mirror")}),
            qPrintable(m_service.failure()));
        qputenv(VelModelCatalog::kMirrorEnvironment, (m_service.base("api") + "/models").toUtf8());
        VelModelDownloads::setAutoResumeDelayMsForTesting(50);
    }

    void init()
    {
        QDir(m_models).removeRecursively();
        QDir().mkpath(m_models);
        setSwitches({{"modelDropAfterBytes", -1}, {"modelRefusalStatus", 0}});
    }

    void aGoodDownloadLandsUnderItsNameAndBecomesTheChoice()
    {
        VelModelDownloads downloads;
        waitForEnd(downloads, kGood, true);
        QFile file(modelsPath(kGood));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == m_model);
        QVERIFY(!QFileInfo::exists(modelsPath(kGood + ".part")));
        QVERIFY(!QFileInfo::exists(modelsPath(kGood + ".part.json")));
        QCOMPARE(VelModelCatalog::selectedPath(), modelsPath(kGood));
        const QFileDevice::Permissions mode = QFileInfo(modelsPath("selected")).permissions();
        QVERIFY(mode.testFlag(QFileDevice::ReadOwner) && mode.testFlag(QFileDevice::WriteOwner));
        QVERIFY2(!(mode
                     & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                         | QFileDevice::WriteOther)),
            "the choice is readable by others");
        const QJsonObject download = downloads.recognizerState().value("download").toObject();
        QCOMPARE(download.value("bytes").toDouble(), double(kModelBytes));
        QCOMPARE(download.value("total").toDouble(), double(kModelBytes));

        // A second model does not take over a choice already made.
        VelModelCatalog::setSelectedPath(m_dir.filePath("elsewhere.bin"));
        QFile(m_dir.filePath("elsewhere.bin")).open(QIODevice::WriteOnly);
        waitForEnd(downloads, kGood, true);
        QCOMPARE(VelModelCatalog::selectedPath(), m_dir.filePath("elsewhere.bin"));
    }

    // Each refusal ends the download with its reason in words and nothing on disk.
    void aFailedDownloadLeavesNothing_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QJsonObject>("switches");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("words");
        QTest::newRow("wrong checksum")
            << kWrongSum << QJsonObject() << int(Failure::Checksum) << "the file's checksum does not match";
        QTest::newRow("refused") << kGood << QJsonObject {{"modelRefusalStatus", 403}}
                                 << int(Failure::Refused) << "the server refused the download (HTTP 403)";
        QTest::newRow("not on the mirror")
            << QStringLiteral("ggml-small.bin") << QJsonObject() << int(Failure::Refused) << "(HTTP 404)";
    }

    void aFailedDownloadLeavesNothing()
    {
        QFETCH(QString, file);
        QFETCH(QJsonObject, switches);
        QFETCH(int, failure);
        QFETCH(QString, words);
        if (file == QLatin1String("ggml-small.bin")) {
            auto offers = VelModelCatalog::offers();
            offers.append({file, "small", true, kModelBytes, QByteArray(64, '1'), 1, 1, 1, 1});
            VelModelCatalog::setOffersForTesting(offers);
        }
        if (!switches.isEmpty())
            setSwitches(switches);
        VelModelDownloads downloads;
        waitForEnd(downloads, file, false);
        const VelModelDownloads::Progress progress = downloads.progress(file);
        QCOMPARE(progress.state, State::Failed);
        QCOMPARE(int(progress.failure), failure);
        QVERIFY2(progress.message.contains(words), qPrintable(progress.message));
        verifyNothingLeftOf(file);
        QVERIFY(VelModelCatalog::selectedPath().isEmpty());
    }

    // Cut after some bytes: the part stays, and the download goes on from
    // where it stopped, by itself, with a range.
    void aDroppedDownloadResumesByItselfWithARange()
    {
        setSwitches({{"modelDropAfterBytes", double(kDropAfter)}});
        VelModelDownloads downloads;
        QList<VelModelDownloads::Progress> seen;
        connect(&downloads, &VelModelDownloads::progressChanged, this,
            [&](const QString &file) { seen.append(downloads.progress(file)); });
        waitForEnd(downloads, kGood, true);
        const bool interrupted = std::any_of(seen.begin(), seen.end(), [](const auto &p) {
            return p.state == State::Interrupted && p.done == kDropAfter
                && p.message.contains("The connection was lost");
        });
        QVERIFY2(interrupted, "no interruption at the cut was shown");
        QCOMPARE(lastRange(), QStringLiteral("bytes=%1-").arg(kDropAfter));
        QFile file(modelsPath(kGood));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == m_model);
    }

    // The app stopped while a download was cut: the next run finds the part
    // and resumes it (hashing what is there first).
    void aNewRunResumesThePart()
    {
        VelModelDownloads::setAutoResumeDelayMsForTesting(-1);
        setSwitches({{"modelDropAfterBytes", double(kDropAfter)}});
        {
            VelModelDownloads first;
            first.start(kGood);
            QTRY_COMPARE_WITH_TIMEOUT(first.progress(kGood).state, State::Interrupted, 20000);
        }
        VelModelDownloads::setAutoResumeDelayMsForTesting(50);
        QCOMPARE(QFileInfo(modelsPath(kGood + ".part")).size(), kDropAfter);
        QVERIFY(QFileInfo::exists(modelsPath(kGood + ".part.json")));

        VelModelDownloads next;
        QCOMPARE(next.partialFiles(), QStringList {kGood});
        QCOMPARE(next.progress(kGood).state, State::Interrupted);
        QCOMPARE(next.progress(kGood).done, kDropAfter);
        waitForEnd(next, kGood, true);
        QCOMPARE(lastRange(), QStringLiteral("bytes=%1-").arg(kDropAfter));
        QFile file(modelsPath(kGood));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == m_model);
        QVERIFY(!QFileInfo::exists(modelsPath(kGood + ".part")));
        QVERIFY(!QFileInfo::exists(modelsPath(kGood + ".part.json")));
    }

    // A part whose bytes are not the file's start fails the checksum and goes.
    void aCorruptPartIsCaughtByTheChecksum()
    {
        QFile part(modelsPath(kGood + ".part"));
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write(QByteArray(int(kDropAfter), 'x'));
        part.close();
        VelModelDownloads downloads;
        waitForEnd(downloads, kGood, false);
        QCOMPARE(downloads.progress(kGood).failure, Failure::Checksum);
        verifyNothingLeftOf(kGood);
    }

    void cancelRemovesEverything()
    {
        VelModelDownloads downloads;
        QSignalSpy finished(&downloads, &VelModelDownloads::finished);
        // In flight.
        downloads.start(kGood);
        QVERIFY(downloads.isActive(kGood));
        downloads.cancel(kGood);
        QTest::qWait(300);
        QVERIFY(finished.isEmpty());
        verifyNothingLeftOf(kGood);
        // Interrupted, with a part waiting.
        VelModelDownloads::setAutoResumeDelayMsForTesting(-1);
        setSwitches({{"modelDropAfterBytes", double(kDropAfter)}});
        downloads.start(kGood);
        QTRY_COMPARE_WITH_TIMEOUT(downloads.progress(kGood).state, State::Interrupted, 20000);
        VelModelDownloads::setAutoResumeDelayMsForTesting(50);
        QVERIFY(QFileInfo::exists(modelsPath(kGood + ".part")));
        downloads.cancel(kGood);
        verifyNothingLeftOf(kGood);
        QCOMPARE(downloads.progress(kGood).state, State::Idle);
    }

    // A 1 MiB tmpfs on the models folder, in a mount namespace of its own:
    // the test runs itself again inside it.
    void aFullDiskSaysSoAndLeavesNothing()
    {
        if (qEnvironmentVariableIsSet("VEL_TEST_HOME"))
            QSKIP("inside the namespace: the check runs in aFullDiskInside");
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root (CI runs as root)");
        const QString home = m_dir.filePath("fullhome");
        QDir().mkpath(home);
        const QString models = home + "/.qttest/share/travik-vazade/models";
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VEL_TEST_HOME", home);
        child.setProcessEnvironment(environment);
        child.start("unshare",
            {"--mount", "--propagation", "private", "sh", "-c",
                "mkdir -p \"$1\" && mount -t tmpfs -o size=1m tmpfs \"$1\" && exec \"$2\" aFullDiskInside",
                "sh", models, QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        if (output.contains("mount:") && child.exitCode() != 0)
            QSKIP(qPrintable("tmpfs cannot be mounted here: " + QString::fromLocal8Bit(output)));
        QVERIFY2(child.exitCode() == 0 && output.contains("PASS   : TestModelDownloads::aFullDiskInside"),
            output.constData());
    }

    void aFullDiskInside()
    {
        if (!qEnvironmentVariableIsSet("VEL_TEST_HOME"))
            QSKIP("runs inside the namespace that aFullDiskSaysSoAndLeavesNothing makes");
        VelModelDownloads downloads;
        waitForEnd(downloads, kGood, false);
        const VelModelDownloads::Progress progress = downloads.progress(kGood);
        QCOMPARE(progress.failure, Failure::DiskFull);
        QVERIFY2(progress.message.contains("the disk is full"), qPrintable(progress.message));
        verifyNothingLeftOf(kGood);
        QVERIFY(VelModelCatalog::selectedPath().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestModelDownloads)
#include "tst_model_downloads.moc"
