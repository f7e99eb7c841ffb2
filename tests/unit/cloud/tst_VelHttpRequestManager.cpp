// The request framework: reply kinds, the network-down short-cut, delivery
// on the main thread, and secrets kept out of the log.
#include "CloudTestSupport.h"

#include "cloud/MyRecordItem.h"
#include "cloud/VelEmailForgotScene.h"
#include "cloud/VelHttpRequestManager.h"
#include "cloud/VelLoginWithPasswordScene.h"
#include "cloud/VelLoginWithYanzhengmaScene.h"
#include "cloud/VelNetBaseScene.h"
#include "cloud/VelNetLogMask.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelUserInfoItem.h"
#include "util/VelLog.h"
#include "util/VelMainThread.h"
#include "util/VelTextBounds.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>

#include <atomic>

namespace {

// Scene whose URL, reply kind, second-level field and time-out are plain fields that each test row
// sets directly. The defaults are kind 2 and a time-out of 10. replyKinds sets the time-out to 1
// and expects at least 900 ms, so it counts seconds.
class TestScene : public VelNetBaseScene
{
public:
    QString url;
    qint64 kind = 2;
    QString twoFloor;
    qint64 timeout = 10;
    QString requestURL() const override { return url; }
    qint64 resultBackType() const override { return kind; }
    QString resultDataTwoFloorParsingField() const override { return twoFloor; }
    qint64 timeOutInterval() const override { return timeout; }
};

// Records what a callback received. called flips on delivery, result holds the value or a
// VelNetError, and onMainThread records which thread ran the callback.
struct Delivery {
    bool called = false;
    bool success = false;
    QVariant result;
    bool onMainThread = false;
};

// The callback captures the Delivery through a shared_ptr, so the record outlives a test that has
// already returned if a reply lands late, and tests can poll delivery->called.
VelNetCallback recorder(std::shared_ptr<Delivery> delivery)
{
    return [delivery](bool success, const QVariant &result) {
        delivery->called = true;
        delivery->success = success;
        delivery->result = result;
        delivery->onMainThread = VelMainThread::isMainThread();
    };
}

// Turns a row's expected JSON into the QVariant the manager should deliver. Wrapping the text in
// [] lets bare scalars parse: "\"abc\"" becomes ["abc"], whose first element is the QString abc.
// Empty input stands for no result and gives an invalid QVariant.
QVariant jsonValue(const QByteArray &json)
{
    if (json.isEmpty())
        return QVariant();
    return QJsonDocument::fromJson("[" + json + "]").array().first().toVariant();
}

} // namespace

// Lets QTest data rows carry scene pointers as a column type.
Q_DECLARE_METATYPE(std::shared_ptr<VelNetSceneInterface>)

class tst_VelHttpRequestManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        pointServicesAt(m_server);
    }
    // Restores Online reachability before every row, so a row that took the network down cannot
    // get later requests refused. The server's request log, replies and connection count are reset
    // too.
    void init()
    {
        m_server.requests.clear();
        m_server.replies.clear();
        m_server.connections = 0;
        VelHttpRequestManager::sharedVelHttpRequestManager().reachabilityChanged(
            QNetworkInformation::Reachability::Online);
    }

    // By the rows: kind 0 delivers the whole reply and ignores rc. Kind 1 delivers the whole reply
    // only when rc is 0, "0" or absent. Kind 2 delivers the data member, or data's twoFloor member
    // when data is an object. Kind 4 delivers the first pars value, or else the semantic array
    // itself.
    void replyKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("twoFloor");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("stall");
        QTest::addColumn<bool>("expectSuccess");
        QTest::addColumn<QByteArray>("expected"); // JSON of the result, or empty for absent
        QTest::addColumn<QString>("errorDomain"); // empty: not checked
        QTest::addColumn<int>("errorCode");

        // Error rows leave expected empty and name the domain and code instead. A domain of 系统错误
        // is compared after localization, and an empty domain is not checked.
        const QByteArray json = "application/json";
        const QString sys = QStringLiteral("系统错误");
        QTest::newRow("raw ignores rc") << 0 << "" << 200 << json << QByteArray(R"({"rc":5,"msg":"no"})") << false
                                        << true << QByteArray(R"({"rc":5,"msg":"no"})") << "" << 0;
        QTest::newRow("whole rc 0") << 1 << "" << 200 << json << QByteArray(R"({"rc":0,"data":1})") << false << true
                                    << QByteArray(R"({"rc":0,"data":1})") << "" << 0;
        QTest::newRow("whole rc text 0") << 1 << "" << 200 << json << QByteArray(R"({"rc":"0","data":1})") << false
                                         << true << QByteArray(R"({"rc":"0","data":1})") << "" << 0;
        QTest::newRow("whole rc absent") << 1 << "" << 200 << QByteArray("text/plain; charset=utf-8")
                                         << QByteArray(R"({"data":1})") << false << true << QByteArray(R"({"data":1})")
                                         << "" << 0;
        // A non-zero rc fails, with the reply's msg as the domain and rc as the code, whether rc
        // is a number or a string.
        QTest::newRow("whole rc 5") << 1 << "" << 200 << json << QByteArray(R"({"rc":5,"msg":"手机号未注册"})")
                                    << false << false << QByteArray() << QStringLiteral("手机号未注册") << 5;
        QTest::newRow("data rc text 5") << 2 << "" << 200 << json << QByteArray(R"({"rc":"5","msg":"bad"})") << false
                                        << false << QByteArray() << "bad" << 5;
        // text/html and text/plain are accepted like application/json, but text/xml is not, as the
        // "type not accepted" row shows.
        QTest::newRow("data object") << 2 << "" << 200 << QByteArray("text/html") << QByteArray(R"({"rc":0,"data":{"a":1}})")
                                     << false << true << QByteArray(R"({"a":1})") << "" << 0;
        // With twoFloor "a", an object data yields data.a, here [7]. An array data is delivered
        // whole, and the second level is not applied.
        QTest::newRow("data second level") << 2 << "a" << 200 << json << QByteArray(R"({"rc":0,"data":{"a":[7]}})")
                                           << false << true << QByteArray("[7]") << "" << 0;
        QTest::newRow("data array ignores second level")
            << 2 << "a" << 200 << json << QByteArray(R"({"rc":0,"data":[1,2]})") << false << true << QByteArray("[1,2]")
            << "" << 0;
        QTest::newRow("data scalar") << 2 << "" << 200 << json << QByteArray(R"({"rc":0,"data":"abc"})") << false
                                     << true << QByteArray(R"("abc")") << "" << 0;
        QTest::newRow("data absent") << 2 << "" << 200 << json << QByteArray(R"({"rc":0})") << false << true
                                     << QByteArray() << "" << 0;
        QTest::newRow("semantic empty") << 4 << "" << 200 << json << QByteArray(R"({"rc":0,"semantic":[]})") << false
                                        << true << QByteArray("[]") << "" << 0;
        QTest::newRow("semantic no pars") << 4 << "" << 200 << json
                                          << QByteArray(R"({"rc":0,"semantic":[{"pars":[]}]})") << false << true
                                          << QByteArray(R"([{"pars":[]}])") << "" << 0;
        QTest::newRow("semantic value") << 4 << "" << 200 << json
                                        << QByteArray(R"({"rc":0,"semantic":[{"pars":[{"value":"x"}]}]})") << false
                                        << true << QByteArray(R"("x")") << "" << 0;
        QTest::newRow("semantic rc") << 4 << "" << 200 << json << QByteArray(R"({"rc":3,"msg":"m","semantic":[]})")
                                     << false << false << QByteArray() << "m" << 3;
        // For kind 4, a missing semantic member or a pars value that is not an array fails with
        // code -3 and the system-error domain.
        QTest::newRow("semantic missing") << 4 << "" << 200 << json << QByteArray(R"({"rc":0})") << false << false
                                          << QByteArray() << sys << -3;
        QTest::newRow("semantic pars not array") << 4 << "" << 200 << json
                                                 << QByteArray(R"({"rc":0,"semantic":[{"pars":{}}]})") << false
                                                 << false << QByteArray() << sys << -3;
        // These failures happen before any rc check. An empty body gives -2. A top-level JSON
        // array gives -3, even for kind 0. Unparsable text, a rejected content type and HTTP 500
        // give the codes the rows list, and a stalled reply gives the cancel error.
        QTest::newRow("empty body") << 2 << "" << 200 << json << QByteArray() << false << false << QByteArray() << sys
                                    << -2;
        QTest::newRow("json array reply") << 1 << "" << 200 << json << QByteArray("[1,2]") << false << false
                                          << QByteArray() << sys << -3;
        QTest::newRow("json array reply raw") << 0 << "" << 200 << json << QByteArray("[]") << false << false
                                              << QByteArray() << sys << -3;
        QTest::newRow("not json") << 0 << "" << 200 << QByteArray("text/html") << QByteArray("<html>oops</html>")
                                  << false << false << QByteArray() << "" << 3840;
        QTest::newRow("type not accepted") << 1 << "" << 200 << QByteArray("text/xml") << QByteArray(R"({"rc":0})")
                                           << false << false << QByteArray() << "" << -1016;
        QTest::newRow("status 500") << 1 << "" << 500 << json << QByteArray(R"({"rc":0})") << false << false
                                    << QByteArray() << "" << 500;
        // The server accepts but never answers, so only the scene's own one-second time-out can
        // end the request.
        QTest::newRow("stalled server") << 1 << "" << 200 << json << QByteArray() << true << false << QByteArray()
                                        << "" << int(QNetworkReply::OperationCanceledError);
    }

    void replyKinds()
    {
        QFETCH(int, kind);
        QFETCH(QString, twoFloor);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, stall);
        QFETCH(bool, expectSuccess);
        QFETCH(QByteArray, expected);
        QFETCH(QString, errorDomain);
        QFETCH(int, errorCode);

        // Exactly one canned reply is queued. A time-out of 1 keeps the stalled row short, and the
        // timer later shows the wait came from that time-out.
        m_server.replies = {CannedReply{status, contentType, body, stall}};
        auto scene = std::make_shared<TestScene>();
        scene->url = m_server.baseURL() + QStringLiteral("/api/test");
        scene->kind = kind;
        scene->twoFloor = twoFloor;
        scene->timeout = 1;
        auto delivery = std::make_shared<Delivery>();
        QElapsedTimer timer;
        timer.start();
        VelHttpRequestManager::sharedVelHttpRequestManager().httpRequestWithScene(scene, recorder(delivery));
        // Waits up to 5 s, well above the 1 s scene time-out, so the stalled row can finish.
        QTRY_VERIFY_WITH_TIMEOUT(delivery->called, 5000);
        QVERIFY(delivery->onMainThread);
        QCOMPARE(delivery->success, expectSuccess);
        if (expectSuccess) {
            QCOMPARE(delivery->result, jsonValue(expected));
            return;
        }
        // On failure the result must be a VelNetError; otherwise its string form is printed with
        // the failure.
        QVERIFY2(velIsNetError(delivery->result), qPrintable(delivery->result.toString()));
        const auto error = delivery->result.value<VelNetError>();
        // Qt 6.4 reports a transfer time-out as a cancelled request, Qt 6.11
        // as a time-out: either is the scene's own time-out.
        if (stall && error.code == QNetworkReply::TimeoutError)
            QCOMPARE(errorCode, int(QNetworkReply::OperationCanceledError));
        else
            QCOMPARE(error.code, errorCode);
        // The system-error row compares after localization, because the domain delivered is the
        // translated text.
        if (errorDomain == QStringLiteral("系统错误"))
            QCOMPARE(error.domain, RakLocalizedString::rakAppLocalizedString(errorDomain));
        else if (!errorDomain.isEmpty())
            QCOMPARE(error.domain, errorDomain);
        // Requiring at least 900 ms allows timer slack below the 1 s time-out while still ruling
        // out an immediate failure.
        if (stall)
            QVERIFY2(timer.elapsed() >= 900, "the scene's own time-out applies");
    }

    // No row above uses kind 3. With that kind, the request still goes out, but its callback must
    // never run.
    void unassignedKindDeliversNothing()
    {
        auto scene = std::make_shared<TestScene>();
        scene->url = m_server.baseURL() + QStringLiteral("/api/test");
        scene->kind = 3;
        auto delivery = std::make_shared<Delivery>();
        VelHttpRequestManager::sharedVelHttpRequestManager().httpRequestWithScene(scene, recorder(delivery));
        // Only proves the request arrived. The follow-up below proves the reply to it was
        // processed as well.
        QTRY_COMPARE(m_server.requests.size(), 1);
        // The server has written its answer before it takes the next request,
        // so once a delivered follow-up is back the first reply was handled too.
        auto followUp = std::make_shared<TestScene>();
        followUp->url = scene->url;
        auto followUpDelivery = std::make_shared<Delivery>();
        VelHttpRequestManager::sharedVelHttpRequestManager().httpRequestWithScene(followUp, recorder(followUpDelivery));
        QTRY_VERIFY(followUpDelivery->called);
        QVERIFY(!delivery->called);
    }

    void networkDownAnswersAtOnceAndSendsNothing()
    {
        auto &manager = VelHttpRequestManager::sharedVelHttpRequestManager();
        QList<bool> statuses;
        // Registers a status callback that collects each reported change. The scope guard clears
        // it when the test returns, because the lambda refers to a local list.
        manager.networkStatusChangeCallBack([&statuses](bool reachable) { statuses << reachable; });
        const auto forget = qScopeGuard([&manager] { manager.networkStatusChangeCallBack(nullptr); });
        // Disconnected makes validNetworkIsNotReable() true, so remote requests are refused
        // without being sent.
        manager.reachabilityChanged(QNetworkInformation::Reachability::Disconnected);
        QVERIFY(manager.validNetworkIsNotReable());

        // A remote address (TEST-NET, never routed) is refused at once...
        auto scene = std::make_shared<TestScene>();
        scene->url = QStringLiteral("http://192.0.2.1/api/test");
        auto delivery = std::make_shared<Delivery>();
        manager.httpRequestWithScene(scene, recorder(delivery));
        // The refusal runs inside httpRequestWithScene itself, so no event-loop turn is needed.
        // The result is the localized 请检查网络 text rather than a VelNetError.
        QVERIFY2(delivery->called, "delivered before httpRequestWithScene returned");
        QVERIFY(!delivery->success);
        QCOMPARE(delivery->result.toString(), RakLocalizedString::rakAppLocalizedString(QStringLiteral("请检查网络")));
        // ...while this machine's own service is still asked.
        QCOMPARE(m_server.requests.size(), 0);
        // The canned server's own address is treated as local, so it is still asked while the
        // network is down.
        auto local = std::make_shared<TestScene>();
        local->url = m_server.baseURL() + QStringLiteral("/api/local");
        auto localDelivery = std::make_shared<Delivery>();
        manager.httpRequestWithScene(local, recorder(localDelivery));
        QTRY_VERIFY(localDelivery->called);
        QCOMPARE(m_server.requests.size(), 1);
        QCOMPARE(m_server.requests.last().path(), QByteArray("/api/local"));

        // Unknown (no report yet) counts as reachable again.
        manager.reachabilityChanged(QNetworkInformation::Reachability::Unknown);
        QVERIFY(!manager.validNetworkIsNotReable());
        manager.reachabilityChanged(QNetworkInformation::Reachability::Online);
        // One entry per change: false for Disconnected, true for Unknown. Online then adds nothing
        // because the state was already reachable, and the Online set in init happened before the
        // callback was registered.
        QCOMPARE(statuses, (QList<bool>{false, true}));

        // A request sent now arrives alone: the refused one never went out.
        auto later = std::make_shared<TestScene>();
        later->url = m_server.baseURL() + QStringLiteral("/api/later");
        auto laterDelivery = std::make_shared<Delivery>();
        manager.httpRequestWithScene(later, recorder(laterDelivery));
        QTRY_VERIFY(laterDelivery->called);
        QCOMPARE(m_server.requests.size(), 2);
        QCOMPARE(m_server.requests.last().path(), QByteArray("/api/later"));
    }

    // A null callback must not stop the request. Only its arrival at the server is checked.
    void requestWithoutCallbackStillGoesOut()
    {
        auto scene = std::make_shared<TestScene>();
        scene->url = m_server.baseURL() + QStringLiteral("/api/fire");
        VelHttpRequestManager::sharedVelHttpRequestManager().httpRequestWithScene(scene, nullptr);
        QTRY_COMPARE(m_server.requests.size(), 1);
        QCOMPARE(m_server.requests.first().path(), QByteArray("/api/fire"));
    }

    void requestFromBackgroundThreadIsBuiltOnceOnMainThread()
    {
        // Parameters read state the main thread writes; each reading here
        // gives a new value, so a second build would show in the query.
        struct CountingScene : TestScene {
            mutable std::atomic<int> builds{0};
            mutable std::atomic<bool> offMainThread{false};
            QVariantMap requestParameters() const override
            {
                if (!VelMainThread::isMainThread())
                    offMainThread = true;
                // ++builds yields 1 on the first build, so the query must be exactly n=1. Any
                // second build would send or log 2.
                return {{QStringLiteral("n"), ++builds}};
            }
        };
        auto scene = std::make_shared<CountingScene>();
        scene->url = m_server.baseURL() + QStringLiteral("/api/test");
        auto delivery = std::make_shared<Delivery>();
        StdoutCapture capture;
        // The pool thread only calls httpRequestWithScene; building the parameters and delivering
        // the reply must both happen on the main thread. QThreadPool's destructor waits for the
        // task when the test returns.
        QThreadPool pool;
        pool.start([scene, delivery] {
            VelHttpRequestManager::sharedVelHttpRequestManager().httpRequestWithScene(scene, recorder(delivery));
        });
        QTRY_VERIFY_WITH_TIMEOUT(delivery->called, 5000);
        const QString log = capture.text();
        QVERIFY(delivery->success);
        QVERIFY(delivery->onMainThread);
        QVERIFY(!scene->offMainThread);
        QCOMPARE(scene->builds.load(), 1);
        QCOMPARE(m_server.requests.first().query(), QByteArray("n=1"));
        // The logged parameters must show the same single build, in the JSON form "n": 1.
        QVERIFY(log.contains(QStringLiteral("\"n\": 1")));
    }

    // Each row uses a real login or reset scene holding the secret Sup3r&secret (and Sup3r1 as the
    // reset code), a status for the server's HTML reply, and the form the secret's key must take
    // in the log.
    void logAndErrorsNeverShowSecrets_data()
    {
        QTest::addColumn<std::shared_ptr<VelNetSceneInterface>>("scene");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("masked"); // how the secret's key shows in the log

        auto password = std::make_shared<VelLoginWithPasswordScene>();
        password->setUserName(QStringLiteral("13800000000"));
        password->setPassWord(QStringLiteral("Sup3r&secret"));
        auto code = std::make_shared<VelLoginWithYanzhengmaScene>();
        code->setPhone(QStringLiteral("13800000000"));
        code->setCode(QStringLiteral("Sup3r&secret"));
        auto reset = std::make_shared<VelEmailForgotScene>();
        reset->setAccount(QStringLiteral("li@example.com"));
        reset->setCode(QStringLiteral("Sup3r1"));
        reset->setPassword(QStringLiteral("Sup3r&secret"));
        QTest::newRow("password login, answered") << std::shared_ptr<VelNetSceneInterface>(password) << 200
                                                  << "password=***";
        QTest::newRow("password login, 500") << std::shared_ptr<VelNetSceneInterface>(password) << 500
                                             << "password=***";
        QTest::newRow("code login, 500") << std::shared_ptr<VelNetSceneInterface>(code) << 500 << "code=***";
        QTest::newRow("password reset, 403") << std::shared_ptr<VelNetSceneInterface>(reset) << 403 << "code=***";
    }

    void logAndErrorsNeverShowSecrets()
    {
        QFETCH(std::shared_ptr<VelNetSceneInterface>, scene);
        QFETCH(int, status);
        QFETCH(QString, masked);
        // The HTML body is not JSON, so even the 200 row fails. Every row therefore goes down the
        // error path.
        m_server.replies << CannedReply{status, "text/html", "<h1>Internal Server Error</h1>", false};
        auto delivery = std::make_shared<Delivery>();
        StdoutCapture capture;
        VelHttpRequestManager::sharedVelHttpRequestManager().httpRequestWithScene(scene, recorder(delivery));
        QTRY_VERIFY(delivery->called);
        // What callers print and windows show: the error's own text, its
        // logged form and the developer command's form.
        const QString described = VelNetLogMask::describe(delivery->result);
        // Logs the described error the way callers do, so the capture holds both the manager's own
        // log and a caller's line.
        velLog(QStringLiteral("Error: %1").arg(described));
        const QString log = capture.text();
        QCOMPARE(m_server.requests.size(), 1);
        // The secret must be in the sent query, so its absence from the log proves it was masked
        // and not simply left out.
        QVERIFY(m_server.requests.first().query().contains("Sup3r")); // it did go out
        QVERIFY(log.contains(QStringLiteral("请求URL ")));
        QVERIFY2(log.contains(masked), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("Sup3r")), qPrintable(log));
        QVERIFY(!delivery->success);
        // For HTTP errors, the code is the status and the domain starts with "HTTP <status>", for
        // example "HTTP 403" for the reset row. Neither the domain nor the localized description
        // may show the secret.
        if (status >= 400) {
            QVERIFY(velIsNetError(delivery->result));
            const auto error = delivery->result.value<VelNetError>();
            QCOMPARE(error.code, status);
            QVERIFY2(error.domain.startsWith(QStringLiteral("HTTP %1").arg(status)), qPrintable(error.domain));
            QVERIFY2(!error.domain.contains(QStringLiteral("Sup3r")), qPrintable(error.domain));
            QVERIFY(!error.localizedDescription().contains(QStringLiteral("Sup3r")));
        }
    }

    void maskCoversEverySecretKey()
    {
        // Replies printed by callers go through the same mask, at any depth.
        const QString reply = VelNetLogMask::describe(QVariantMap{
            {QStringLiteral("data"), QVariantMap{{QStringLiteral("password"), QStringLiteral("Sup3r")},
                                                 {QStringLiteral("accessKeySecret"), QStringLiteral("k3y")},
                                                 {QStringLiteral("Authorization"), QStringLiteral("OSS id:s1g")},
                                                 {QStringLiteral("translateSecretKey"), QStringLiteral("tr4ns")},
                                                 {QStringLiteral("speechApiKey"), QStringLiteral("sp33ch")},
                                                 {QStringLiteral("code"), QStringLiteral("123456")},
                                                 {QStringLiteral("name"), QStringLiteral("li")}}}});
        // Each secret value is checked on its own, and "li" must remain, so masking goes by key
        // and does not blank the whole reply.
        for (const char *secret : {"Sup3r", "k3y", "s1g", "tr4ns", "sp33ch", "123456"})
            QVERIFY2(!reply.contains(QLatin1String(secret)), secret);
        QVERIFY(reply.contains(QStringLiteral("li")));
        // Any text that holds a query: each secret pair is masked, the rest kept.
        QCOMPARE(VelNetLogMask::maskedText(QStringLiteral("Error transferring http://h/api?name=li&password=a%26b&code=9 "
                                                          "- server replied: x")),
                 QStringLiteral("Error transferring http://h/api?name=li&password=***&code=*** - server replied: x"));
    }

    // A reply with long texts is logged cut, each text saying how long it was.
    void longRepliesAreLoggedCut()
    {
        // A 10 MiB string (10485760 characters) and a 5000-character one must be cut, each tagged
        // with its full length. The whole line must stay within kLogExcerpt plus 64 characters,
        // while short values such as "short" and "9.9.9" stay whole.
        const QString line = VelNetLogMask::describe(QVariantMap {
            {QStringLiteral("contents"), QString(10 * 1024 * 1024, QLatin1Char('n'))},
            {QStringLiteral("data"), QVariantList {QString(5000, QLatin1Char('t')), QStringLiteral("short")}},
            {QStringLiteral("version"), QStringLiteral("9.9.9")}});
        QVERIFY2(line.size() <= VelTextBounds::kLogExcerpt + 64, qPrintable(QString::number(line.size())));
        QVERIFY(line.contains(QStringLiteral("共 10485760 个字符")));
        QVERIFY(line.contains(QStringLiteral("共 5000 个字符")));
        QVERIFY(line.contains(QStringLiteral("short")));
        QVERIFY(line.contains(QStringLiteral("9.9.9")));
    }

    void modelsReadRenamedKeys()
    {
        // Record keys are renamed on reading. id becomes recordId as text (17 becomes "17"), attr1
        // becomes audioNetURL with its space kept, attr2 becomes recordType, and createTime
        // becomes a double. translatedText, missing from the input, stays empty.
        const auto record = MyRecordItem::modelWithJSON(
            QJsonDocument::fromJson(R"({"id":17,"attr1":"http://x/a b.wav","attr2":"9","recordTitle":"t",)"
                                    R"("createTime":1700000000123,"duration":"5","content":"c"})")
                .object()
                .toVariantMap());
        QCOMPARE(record.recordId, QStringLiteral("17"));
        QCOMPARE(record.audioNetURL, QStringLiteral("http://x/a b.wav"));
        QCOMPARE(record.recordType, QStringLiteral("9"));
        QCOMPARE(record.recordTitle, QStringLiteral("t"));
        QCOMPARE(record.createTime, 1700000000123.0);
        QCOMPARE(record.duration, QStringLiteral("5"));
        QVERIFY(record.translatedText.isEmpty());

        // For a user, the reply's id fills userid, and the reply's own "userid" key is ignored.
        const auto user = VelUserInfoItem::modelWithJSON(
            QJsonDocument::fromJson(R"({"id":"u42","name":"li","sex":1,"userid":"ignored"})").object().toVariantMap());
        QCOMPARE(user.userid, QStringLiteral("u42"));
        QCOMPARE(user.name, QStringLiteral("li"));
        QCOMPARE(user.sex, 1);
    }

private:
    CannedHttpServer m_server;
};

// Runs the test class under QCoreApplication without a GUI. The request manager and the canned
// server both run on that one event loop.
QTEST_GUILESS_MAIN(tst_VelHttpRequestManager)
#include "tst_VelHttpRequestManager.moc"
