// Which login replies make a logged-in user, and what of the reply is kept.

#include "cloud/VelUserNetworkViewModel.h"
#include "settings/VelUserInfoItem.h"
#include "util/VelKeyedArchiver.h"

#include <QJsonDocument>
#include <QTest>

class tst_LoginReply : public QObject
{
    Q_OBJECT

private slots:
    void userOnlyFromAReplyNamingTheUser_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("userid"); // empty: no user
        QTest::newRow("numeric id") << QByteArray(R"({"rc":0,"data":{"id":17,"name":"13800138000"}})")
                                    << "17";
        QTest::newRow("text id") << QByteArray(R"({"rc":0,"data":{"id":"u-9"}})") << "u-9";
        QTest::newRow("no data") << QByteArray(R"({"rc":0,"msg":"ok"})") << "";
        QTest::newRow("data is not an object") << QByteArray(R"({"rc":0,"data":"17"})") << "";
        QTest::newRow("no id") << QByteArray(R"({"rc":0,"data":{"name":"13800138000"}})") << "";
        QTest::newRow("null id") << QByteArray(R"({"rc":0,"data":{"id":null}})") << "";
        QTest::newRow("empty id") << QByteArray(R"({"rc":0,"data":{"id":""}})") << "";
        QTest::newRow("not an object") << QByteArray("[1]") << "";
    }

    void userOnlyFromAReplyNamingTheUser()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, userid);
        const std::optional<VelUserInfoItem> user
            = VelUserNetworkViewModel::userFromLoginReply(QJsonDocument::fromJson(reply).toVariant());
        QCOMPARE(user.has_value(), !userid.isEmpty());
        if (user)
            QCOMPARE(user->userid, userid);
    }

    // A password the server echoes is dropped; the archive keeps the key, empty.
    void passwordIsNeverKept()
    {
        const QByteArray reply = R"({"rc":0,"data":{"id":5,"name":"n","password":"hunter22","sex":2}})";
        const std::optional<VelUserInfoItem> user
            = VelUserNetworkViewModel::userFromLoginReply(QJsonDocument::fromJson(reply).toVariant());
        QVERIFY(user);
        QVERIFY(user->password.isEmpty());
        QCOMPARE(user->sex, 2);
        const QByteArray archive = user->archivedData();
        QVERIFY(!archive.contains("hunter22"));
        const std::optional<QCborMap> fields
            = VelKeyedArchiver::unarchive(archive, VelUserInfoItem::kArchiveClass);
        QVERIFY(fields);
        QVERIFY(fields->contains(QStringLiteral("password")));
        QCOMPARE(fields->value(QStringLiteral("password")).toString(), QString());
        QCOMPARE(fields->value(QStringLiteral("sex")).toString(), QStringLiteral("2"));
        const std::optional<VelUserInfoItem> restored = VelUserInfoItem::unarchive(archive);
        QVERIFY(restored);
        QCOMPARE(*restored, *user);
    }
};

QTEST_GUILESS_MAIN(tst_LoginReply)
#include "tst_login_reply.moc"
