// Settings singletons: defaults of a fresh installation, what survives a
// restart, which setters write, and how damaged stored values read.

#include "settings/VelLanguageManager.h"
#include "settings/VelLangugeMKey.h"
#include "settings/VelUserInfoData.h"
#include "platform/VelUserDefaults.h"
#include "speech/VelLanguageRecord.h"
#include "speech/VelLanguageZhimuUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <latch>
#include <thread>
#include <vector>

namespace {
// The constructors are protected: a fresh object stands for the next launch.
struct UserInfo : VelUserInfoData {};
struct MKey : VelLangugeMKey {};
struct Record : VelLanguageRecord {};
struct Zhimu : VelLanguageZhimuUtils {};
struct Language : VelLanguageManager {};
} // namespace

// Each test function runs against its own ini file inside m_dir, which init picks and clears.
// restartStorage rereads that same file, so a value that is only held in memory is lost across it
// and a value that reached the file survives. The wrapper objects are built fresh after each
// restart, the way the next launch would build them.
class TestSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Every check of a raw stored key goes through this one process-wide instance, which the
    // wrapper getters are compared against.
    VelUserDefaults &defaults() { return VelUserDefaults::standardUserDefaults(); }
    // A restart of the storage: everything in memory is dropped and the file read again.
    void restartStorage() { defaults().reloadForTesting(); }

private slots:
    // Test mode moves QStandardPaths to test locations, so the real user's configuration is
    // neither read nor written.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // init runs before every test function and before every data row.
    void init()
    {
        // The file is named after the running test, for example "freshInstallationDefaults.ini".
        // All rows of a data-driven test share one name, so the remove below is what keeps one
        // row's values out of the next.
        const QString path = m_dir.filePath(QStringLiteral("%1.ini").arg(QTest::currentTestFunction()));
        QFile::remove(path);
        // The storage is reloaded from a file that no longer exists, so every getter starts from
        // its built-in default.
        defaults().reloadForTesting(path);
    }

    void freshInstallationDefaults()
    {
        UserInfo user;
        // A fresh install already has a client ID of exactly 32 lowercase hex digits, even though
        // nothing was stored.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(user.clientID()).hasMatch());
        QCOMPARE(user.bootUpSwitch(), false);
        QCOMPARE(user.recordWindowShow(), 1);
        QCOMPARE(user.zhimuWindowShow(), 1);
        QCOMPARE(user.accoutName(), QString());
        // No user is logged in until a user item is stored.
        QVERIFY(!user.userInfoItem());
        QCOMPARE(user.mouseInfoItem().vid(), 0);
        QCOMPARE(user.mouseInfoItem().pid(), 0);
        // The mouse type defaults to 2 while vid, pid and dpi default to 0.
        QCOMPARE(user.mouseInfoItem().type(), 2);
        QCOMPARE(user.mouseInfoItem().dpi(), 0);

        MKey mkey;
        QCOMPARE(mkey.indexOfFunction(), 0u);
        QCOMPARE(mkey.indexOfCommandFunction(), 0u);
        QCOMPARE(mkey.magnifierSwitch(), true);
        QCOMPARE(mkey.elecMouseColor(), QColor(255, 59, 48));
        QCOMPARE(mkey.indexOfSource(), 0u);
        QCOMPARE(mkey.indexOfTransSource(), 0u);
        // Unlike the other indices, the translation target starts at 2 rather than 0.
        QCOMPARE(mkey.indexOfTransTarget(), 2u);
        // (the search engine's default follows the interface language: see below)
        QCOMPARE(mkey.indexOfShumaguang(), 0u);
        QCOMPARE(mkey.indexOfJuguangdeng(), 0u);
        QCOMPARE(mkey.mKeyAllList(), (QStringList{"+", "FS飞鼠", "FS数码光", "FS聚光灯", "FS放大镜",
                                                  "FS语音打字", "FS语音翻译"}));

        Record record;
        QCOMPARE(record.languageIndexOfRecord(), 0u);
        // Index 0 gives the code "main", the same as row "rec code 0" of
        // languageGettersOutOfRange.
        QCOMPARE(record.getRecLanguageCodeWithIndex(record.languageIndexOfRecord()), QStringLiteral("main"));

        Zhimu zhimu;
        QCOMPARE(zhimu.languageIndexOfAiZhiMuSource(), 0u);
        // The default target turns into "en", which the Record table gives for index 2.
        QCOMPARE(zhimu.getTransLanguageCodeWithIndex(zhimu.languageIndexOfAiZhiMuTarget()), QStringLiteral("en"));
        QCOMPARE(zhimu.textFontTag(), 1u);
        QCOMPARE(zhimu.captionWordColor(), QColor(255, 149, 0));
        // Colour and alpha are checked apart because alpha goes through 8 bits. 0.75·255 = 191.25
        // is stored as 191, and 191/255 ≈ 0.749, which is within 0.01 of 0.75.
        QCOMPARE(zhimu.captionBackgroundColor().rgb(), QColor(Qt::black).rgb());
        QVERIFY(qAbs(zhimu.captionBackgroundColor().alphaF() - 0.75) < 0.01);
        // captionWordColor already reads a default, but this optional form stays empty until a
        // value is stored.
        QVERIFY(!zhimu.getCaptionWordColor()); // nothing stored yet

        // The settings file holds account data: owner only.
        QVERIFY(QFile::permissions(defaults().filePath()).testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // Masking with every group and other bit must leave nothing set.
        QCOMPARE(QFileInfo(defaults().filePath()).permissions()
                     & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                        | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
    }

    void valuesSurviveARestart()
    {
        // The ID is kept so the check after the restart proves it was stored, not generated again.
        QString clientID;
        {
            // These objects are destroyed at the closing brace, before the restart, so nothing
            // they cache can hide a write that never happened.
            UserInfo user;
            clientID = user.clientID();
            user.setAccoutName(QStringLiteral("13800000000"));
            user.setRecordWindowShow(0); // stored as 0 …
            user.mouseInfoItem().setVid(0x1234);
            user.mouseInfoItem().setPid(0xCA01);
            user.mouseInfoItem().setType(7);
            VelUserInfoItem item;
            item.userid = QStringLiteral("42");
            item.nick_name = QStringLiteral("小明");
            item.sex = 2;
            item.serviceType = -1;
            user.setUserInfoItem(item);

            MKey mkey;
            mkey.setIndexOfFunction(3);
            mkey.setMagnifierSwitch(false);
            mkey.setElecMouseColor(QColor(0, 128, 255));
            mkey.setIndexOfTransTarget(1);

            Zhimu zhimu;
            zhimu.setLanguageIndexOfAiZhiMuTarget(1);
            zhimu.setTextFontTag(0);
            zhimu.setCaptionWordColor(QColor(10, 20, 30, 40));

            Language language;
            language.setUiLanguageIndex(1);
        }
        // Everything set above must now come from the file alone.
        restartStorage();

        UserInfo user;
        QCOMPARE(user.clientID(), clientID);
        QCOMPARE(user.accoutName(), QStringLiteral("13800000000"));
        // The raw key proves the 0 really was written. The getter below still returns 1, so a
        // stored 0 reads as 1.
        QCOMPARE(defaults().integerForKey(QStringLiteral("recordWindowShowKey1")), 0);
        QCOMPARE(user.recordWindowShow(), 1); // … but reads back as 1
        QCOMPARE(user.mouseInfoItem().vid(), 0x1234);
        QCOMPARE(user.mouseInfoItem().pid(), 0xCA01);
        QCOMPARE(user.mouseInfoItem().type(), 7); // stored sensor code while no mouse is connected
        QVERIFY(user.userInfoItem());
        QCOMPARE(user.userInfoItem()->userid, QStringLiteral("42"));
        QCOMPARE(user.userInfoItem()->nick_name, QStringLiteral("小明"));
        QCOMPARE(user.userInfoItem()->sex, 2);
        QCOMPARE(user.userInfoItem()->serviceType, -1);

        MKey mkey;
        QCOMPARE(mkey.indexOfFunction(), 3u);
        // The index is stored as the string "3", not as a number.
        QCOMPARE(defaults().stringForKey(QStringLiteral("indexOfFunctionKey")), QStringLiteral("3"));
        QCOMPARE(mkey.magnifierSwitch(), false);
        // The boolean is stored as the string "0".
        QCOMPARE(defaults().stringForKey(QStringLiteral("magnifierSwitchKey")), QStringLiteral("0"));
        QCOMPARE(mkey.elecMouseColor(), QColor(0, 128, 255));
        QCOMPARE(mkey.indexOfTransTarget(), 1u);

        Zhimu zhimu;
        QCOMPARE(zhimu.languageIndexOfAiZhiMuTarget(), 1u);
        QCOMPARE(zhimu.textFontTag(), 0u);
        QCOMPARE(zhimu.captionWordColor(), QColor(10, 20, 30, 40));
        QCOMPARE(zhimu.getCaptionWordColor().value(), QColor(10, 20, 30, 40));

        Language language;
        QCOMPARE(language.uiLanguageIndex(), 1u);

        // Logging out removes the user.
        user.setUserInfoItem(std::nullopt);
        // Storing an empty item and restarting must leave a new UserInfo with no user.
        restartStorage();
        QVERIFY(!UserInfo().userInfoItem());
    }

    // Which setters write when handed the value they already hold.
    void settersWriteOnChangeOrOnEveryCall_data()
    {
        // Each row names a raw key and whether setting that key to the value it already holds
        // still emits a write.
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("writesWhenEqual");
        QTest::newRow("indexOfCommandFunction") << "indexOfCommandFunctionKey" << true;
        QTest::newRow("languageIndexOfRecord") << "languageIndexOfRecordKey" << true;
        QTest::newRow("recordWindowShow") << "recordWindowShowKey1" << true;
        QTest::newRow("zhimuWindowShow") << "zhimuWindowShowKey1" << true;
        QTest::newRow("accoutName") << "accoutNameKey" << true;
        QTest::newRow("indexOfFunction") << "indexOfFunctionKey" << false;
        QTest::newRow("indexOfTransTarget") << "indexOfTransTargetKey" << false;
        QTest::newRow("captionSource") << "languageIndexOfAiZhiMuSourceKey" << false;
        QTest::newRow("captionWordColor") << "captionWordColorKey" << false;
        QTest::newRow("elecMouseColor") << "elecMouseColorKey" << false;
        QTest::newRow("uiLanguageIndex") << "uilanguageStringKey1" << false;
        // Setting vid to 0 repeats the 0 that freshInstallationDefaults shows as its default.
        QTest::newRow("mouse vid") << "Vel_iMouse_Vid_Key" << false;
    }

    // Each row runs against a fresh file, so every value handed back is that row's default.
    void settersWriteOnChangeOrOnEveryCall()
    {
        QFETCH(QString, key);
        QFETCH(bool, writesWhenEqual);
        UserInfo user;
        MKey mkey;
        Record record;
        Zhimu zhimu;
        Language language;
        // The table maps each key to an action that hands its setter the value its getter returns
        // right now.
        const QHash<QString, std::function<void()>> setSameValue = {
            {"indexOfCommandFunctionKey", [&] { mkey.setIndexOfCommandFunction(mkey.indexOfCommandFunction()); }},
            {"languageIndexOfRecordKey", [&] { record.setLanguageIndexOfRecord(record.languageIndexOfRecord()); }},
            {"recordWindowShowKey1", [&] { user.setRecordWindowShow(user.recordWindowShow()); }},
            {"zhimuWindowShowKey1", [&] { user.setZhimuWindowShow(user.zhimuWindowShow()); }},
            {"accoutNameKey", [&] { user.setAccoutName(user.accoutName()); }},
            {"indexOfFunctionKey", [&] { mkey.setIndexOfFunction(mkey.indexOfFunction()); }},
            {"indexOfTransTargetKey", [&] { mkey.setIndexOfTransTarget(mkey.indexOfTransTarget()); }},
            {"languageIndexOfAiZhiMuSourceKey",
             [&] { zhimu.setLanguageIndexOfAiZhiMuSource(zhimu.languageIndexOfAiZhiMuSource()); }},
            {"captionWordColorKey", [&] { zhimu.setCaptionWordColor(zhimu.captionWordColor()); }},
            {"elecMouseColorKey", [&] { mkey.setElecMouseColor(mkey.elecMouseColor()); }},
            {"uilanguageStringKey1", [&] { language.setUiLanguageIndex(language.uiLanguageIndex()); }},
            {"Vel_iMouse_Vid_Key", [&] { user.mouseInfoItem().setVid(0); }},
        };
        // A row without a matching action would otherwise fail with a call through an empty
        // std::function.
        QVERIFY(setSameValue.contains(key));
        // The spy must be connected after all the constructors above, so that only the setter's
        // own writes are counted.
        QSignalSpy writes(&defaults(), &VelUserDefaults::didWrite);
        setSameValue.value(key)();
        // The first argument of the first didWrite is the key that was written.
        QCOMPARE(writes.count() > 0, writesWhenEqual);
        if (writesWhenEqual)
            QCOMPARE(writes.first().first().toString(), key);
    }

    // Stored values of the wrong kind read as the default of their row.
    void damagedValuesReadAsDefaults()
    {
        // The damage goes in through the raw setters, so no wrapper validates it.
        defaults().setString(QStringLiteral("not a number"), QStringLiteral("indexOfFunctionKey"));
        defaults().setString(QStringLiteral("7"), QStringLiteral("languageIndexOfAiZhiMuTargetKey"));
        defaults().setString(QStringLiteral("5"), QStringLiteral("languageIndexOfAiZhiMuSourceKey"));
        // The explicit length of 9 keeps the bytes after the embedded zero. Without it, the
        // literal would end at that zero.
        defaults().setData(QByteArray("\xff\x00garbage", 9), QStringLiteral("elecMouseColorKey"));
        defaults().setData(QByteArray("bplist00"), QStringLiteral("captionbgColorKey"));
        // The explicit length again keeps all four bytes.
        defaults().setData(QByteArray("\xa1\x61x\x01", 4), QStringLiteral("userInfoItemKey2"));
        // A stored 0 for this key must read as 1, just as recordWindowShowKey1 does.
        defaults().setInteger(0, QStringLiteral("zhimuWindowShowKey1"));
        // synchronize pushes the raw values into the file before the restart rereads it.
        defaults().synchronize();
        restartStorage();

        MKey mkey;
        QCOMPARE(mkey.indexOfFunction(), 0u);
        QCOMPARE(mkey.elecMouseColor(), VelLangugeMKey::defaultElecMouseColor());
        Zhimu zhimu;
        // The stored 7 is clamped, so the getter returns 2.
        QCOMPARE(zhimu.languageIndexOfAiZhiMuTarget(), 2u); // above 2 reads as 2
        // An out-of-range source index is not clamped. It is handed back as 5, and the code lookup
        // for it falls back.
        QCOMPARE(zhimu.languageIndexOfAiZhiMuSource(), 5u); // kept, and turned into the fallback code
        QCOMPARE(zhimu.getRecLanguageCodeWithIndex(zhimu.languageIndexOfAiZhiMuSource()),
                 QStringLiteral("简体中文 code"));
        QCOMPARE(zhimu.captionBackgroundColor(), VelLanguageZhimuUtils::defaultCaptionBackgroundColor());
        // A damaged colour leaves the optional getter empty, even though captionBackgroundColor
        // reads the default.
        QVERIFY(!zhimu.getCaptionBackgroundColor());
        UserInfo user;
        QVERIFY(!user.userInfoItem()); // logged out, not a half-filled user
        QCOMPARE(user.zhimuWindowShow(), 1);
    }

    void languageGettersOutOfRange_data()
    {
        QTest::addColumn<QString>("getter");
        // The index is 64 bits wide so that the largest possible value can be tried.
        QTest::addColumn<quint64>("index");
        QTest::addColumn<QString>("expected");
        QTest::newRow("rec code 0") << "recCode" << quint64(0) << "main";
        QTest::newRow("rec code 1") << "recCode" << quint64(1) << "english";
        QTest::newRow("rec code 2") << "recCode" << quint64(2) << "简体中文 code";
        QTest::newRow("rec name 9") << "recName" << quint64(9) << "简体中文 name";
        QTest::newRow("trans code 0") << "transCode" << quint64(0) << "no";
        QTest::newRow("trans code 2") << "transCode" << quint64(2) << "en";
        QTest::newRow("trans code 3") << "transCode" << quint64(3) << "简体中文 code";
        QTest::newRow("trans name 3") << "transName" << quint64(3) << "简体中文 name";
        // Even the largest quint64 gets the fallback code rather than wrapping around to a valid
        // index.
        QTest::newRow("huge index") << "transCode" << std::numeric_limits<quint64>::max() << "简体中文 code";
    }

    void languageGettersOutOfRange()
    {
        QFETCH(QString, getter);
        QFETCH(quint64, index);
        QFETCH(QString, expected);
        Record record;
        QString result;
        // The getter column picks which of Record's four lookups is called. Any value other than
        // the first three names means transName.
        if (getter == "recCode")
            result = record.getRecLanguageCodeWithIndex(index);
        else if (getter == "recName")
            result = record.getRecLanguageNameWithIndex(index);
        else if (getter == "transCode")
            result = record.getTransLanguageCodeWithIndex(index);
        else
            result = record.getTransLanguageNameWithIndex(index);
        QCOMPARE(result, expected);
    }

    // Voice search uses the interface language's engine until the user picks
    // one; a pick (even of that same engine) outlives a change of language.
    void searchEngineFollowsTheInterfaceUntilChosen_data()
    {
        // Rows 0 and 1 store a pick of that engine index before the UI language is changed.
        QTest::addColumn<int>("chosen"); // -1: never chosen
        QTest::addColumn<quint64>("uiLanguage");
        QTest::addColumn<quint64>("engine");
        QTest::newRow("Chinese interface: Baidu") << -1 << quint64(0) << quint64(0);
        QTest::newRow("English interface: Google") << -1 << quint64(1) << quint64(1);
        QTest::newRow("Baidu chosen, English interface") << 0 << quint64(1) << quint64(0);
        QTest::newRow("Google chosen, Chinese interface") << 1 << quint64(0) << quint64(1);
    }
    void searchEngineFollowsTheInterfaceUntilChosen()
    {
        QFETCH(int, chosen);
        QFETCH(quint64, uiLanguage);
        // The UI language is set on the shared manager itself, not on a wrapper, so later tests
        // would see the change.
        VelLanguageManager &language = VelLanguageManager::sharedVelLanguageManager();
        const quint64 before = language.uiLanguageIndex();
        // The guard puts the previous UI language back on every exit, a failed check included.
        auto restore = qScopeGuard([&] { language.setUiLanguageIndex(before); });
        if (chosen >= 0) {
            MKey().setIndexOfSearch(quint64(chosen));
            // The restart makes the pick come from the file, not from memory.
            restartStorage();
        }
        // The language changes after the pick, so only a pick that outlives the change gives the
        // expected engine.
        language.setUiLanguageIndex(uiLanguage);
        // QTEST compares the result against this row's "engine" column.
        QTEST(MKey().indexOfSearch(), "engine");
    }

    void createCUIDIsAnMd5OfPrefixAndUuid()
    {
        UserInfo user;
        const QString a = user.createCUID(QStringLiteral("p"));
        // The same prefix is given twice, so any difference between a and b has to come from
        // elsewhere.
        const QString b = user.createCUID(QStringLiteral("p"));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(a).hasMatch());
        QVERIFY(a != b);
    }

    // A defaults file that is a link (a dotfile manager's) or read-only is
    // read but never written: the link stays a link, its target and the
    // read-only file keep their bytes and permissions; the changes hold in
    // memory for the run. A private file is replaced atomically beside itself.
    void linkedOrReadOnlyDefaultsAreLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symlink") << "link";
        QTest::newRow("symlink to a read-only file") << "link-readonly";
        QTest::newRow("read-only file") << "readonly";
    }
    void linkedOrReadOnlyDefaultsAreLeftAlone()
    {
        QFETCH(QString, kind);
        const QString target = m_dir.filePath(kind + QStringLiteral("-target.ini"));
        // Link kinds read a separate link path that points at the target. The read-only kind reads
        // the target itself.
        const QString path
            = kind.startsWith(QLatin1String("link")) ? m_dir.filePath(kind + QStringLiteral(".ini")) : target;
        QFile::remove(target);
        QFile::remove(path);
        const QByteArray original = "[General]\naccoutNameKey=kept\n";
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(original);
        }
        // The read-only kinds get owner-read only. The link kind gets owner read and write plus
        // group and other read, so the check below also proves those bits stay as they were.
        const QFile::Permissions permissions = kind.endsWith(QLatin1String("readonly"))
            ? QFile::ReadOwner
            : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(target, permissions));
        // Only link kinds create the link, and the test aborts if it cannot.
        if (path != target)
            QVERIFY(QFile::link(target, path));

        // After the reload the storage holds the file's "kept".
        defaults().reloadForTesting(path);
        QCOMPARE(defaults().stringForKey(QStringLiteral("accoutNameKey")), QStringLiteral("kept"));
        defaults().setString(QStringLiteral("changed"), QStringLiteral("accoutNameKey"));
        defaults().synchronize();
        // Any queued work from synchronize gets to run before the checks.
        QCoreApplication::processEvents();
        // The change still holds in memory even though the file cannot take it.
        QCOMPARE(defaults().stringForKey(QStringLiteral("accoutNameKey")), QStringLiteral("changed"));
        // Reading the file again shows only what reached the disk.
        defaults().reloadForTesting(path);

        QCOMPARE(QFileInfo(path).isSymLink(), path != target);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), original);
        // The mask 0x7077 keeps Qt's owner, group and other bits and drops the user bits.
        QCOMPARE(QFile::permissions(target) & 0x7077, permissions & 0x7077);
        // No lock file or temporary sibling may be left behind in the directory.
        QVERIFY(QDir(m_dir.path())
                    .entryList({kind + QStringLiteral("*.lock"), kind + QStringLiteral("*.ini.*")},
                        QDir::Files | QDir::Hidden)
                    .isEmpty());
    }

    void privateDefaultsAreWrittenInPlaceOfTheFile()
    {
        const QString path = defaults().filePath();
        // Group read is added so the check below can see whether a rewrite drops it again.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        defaults().reloadForTesting(path);
        defaults().setString(QStringLiteral("written"), QStringLiteral("accoutNameKey"));
        // synchronize must report success for a file it is allowed to replace.
        QVERIFY(defaults().synchronize());
        QVERIFY(!QFileInfo(path).isSymLink());
        // After the rewrite, the group read added above is gone: only owner read and write remain.
        QCOMPARE(QFile::permissions(path) & 0x7077, (QFile::ReadOwner | QFile::WriteOwner) & 0x7077);
        // An independent QSettings reads the file to prove the value reached disk.
        QSettings stored(path, QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("accoutNameKey")).toString(), QStringLiteral("written"));
    }

    void deviceRecordIsOneWhicheverThreadAsksFirst()
    {
        // The recording upload and the HID poll may both be first to ask.
        UserInfo user;
        // Eight threads are held at the latch until all of them have arrived, so their first calls
        // overlap as closely as possible.
        constexpr int kThreads = 8;
        std::latch start(kThreads);
        std::vector<VelMouseInfoItem *> seen(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // Each thread records the address it was given, in its own slot, so no two threads
                // write the same element.
                seen[size_t(i)] = &user.mouseInfoItem();
            });
        for (auto &thread : threads)
            thread.join();
        // Every thread must have seen the same object that a later call on the main thread
        // returns.
        for (VelMouseInfoItem *item : seen)
            QCOMPARE(item, &user.mouseInfoItem());
    }
};

// The test runs under a QCoreApplication without any GUI.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
