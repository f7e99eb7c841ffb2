/*
 * Keeps the home window's list of M-key functions and forwards its recording and version requests
 * to the shared request manager. The list is read from the user defaults when the singleton is
 * first built, and again on each UI-language-change notification. setMkeyList writes it back as
 * newline-joined text. Fetching and deleting records go through scenes; the share code and the
 * version check use the manager's dedicated endpoints, which are given the caller's callback as it
 * is.
 */
#include "VelHomeViewModel.h"

#include "cloud/VelDeleteRecordScene.h"
#include "cloud/VelGetRecordsScene.h"
#include "cloud/VelHttpRequestManager.h"
#include "platform/VelUserDefaults.h"
#include "settings/VelLangugeMKey.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

#include "VelBuildConstants.h"

namespace {
const QString kMkeyListKey = QStringLiteral("mkeyCommonFunctionsArrayKey11");
}

VelHomeViewModel &VelHomeViewModel::sharedVelHomeViewModel()
{
    static VelHomeViewModel instance;
    return instance;
}

VelHomeViewModel::VelHomeViewModel()
{
    // Loading before the observer is added means mkeyList() is already filled before any language
    // change can reload it.
    getMyMkeyArray();
    // The model lives as long as the process; the observer needs a context
    // object, so it gets one of its own.
    static QObject context;
    VelNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VelNotification::kNotiChangeUILanguage), &context, [this] { getMyMkeyArray(); });
}

void VelHomeViewModel::httpGetNewAppVersionCallback(VelNetCallback callback)
{
    // Every field is fixed except appVersion, the build's short version; httpGetNewVersion sends
    // this map as a compact JSON body.
    const QVariantMap parameters {{QStringLiteral("appid"), QStringLiteral("VuVudova-Travik-Dadaza")},
        {QStringLiteral("action"), QStringLiteral("checkVersion")},
        {QStringLiteral("appVersion"), QString::fromLatin1(VelBuild::kShortVersion)},
        {QStringLiteral("OS"), QStringLiteral("Mac")}};
    VelHttpRequestManager::sharedVelHttpRequestManager().httpGetNewVersion(parameters, std::move(callback));
}

void VelHomeViewModel::httpGetRecordsWithUserId(const QString &userId, VelNetCallback callback)
{
    auto scene = std::make_shared<VelGetRecordsScene>();
    scene->setUserID(userId);
    VelHttpRequestManager::sharedVelHttpRequestManager().httpRequestWithScene(scene, std::move(callback));
}

void VelHomeViewModel::httpDeleteRecordWithRecordId(const QString &recordId, VelNetCallback callback)
{
    auto scene = std::make_shared<VelDeleteRecordScene>();
    // toLongLong gives 0 for text that is not a whole number: "42" is sent as 42, "abc" as 0.
    scene->setRecordID(recordId.toLongLong());
    VelHttpRequestManager::sharedVelHttpRequestManager().httpRequestWithScene(scene, std::move(callback));
}

void VelHomeViewModel::httpGenerateRecordShareKeyWithRecordId(const QString &recordId, VelNetCallback callback)
{
    VelHttpRequestManager::sharedVelHttpRequestManager().httpAddNewShare(
        {{QStringLiteral("id"), recordId}}, std::move(callback));
}

void VelHomeViewModel::setMkeyList(const QStringList &list)
{
    // The in-memory list is kept as given, without the six-entry cap that getMyMkeyArray applies
    // when reading.
    m_mkeyList = list;
    VelUserDefaults &defaults = VelUserDefaults::standardUserDefaults();
    // One line per key: an empty list stays distinguishable from no list.
    defaults.setObject(list.join(u'\n'), kMkeyListKey);
    defaults.synchronize();
}

void VelHomeViewModel::getMyMkeyArray()
{
    const QVariant stored = VelUserDefaults::standardUserDefaults().objectForKey(kMkeyListKey);
    if (stored.isValid()) {
        // Text written by setMkeyList is split on line feeds with empty pieces dropped, so an
        // empty list written there reads back empty; a value stored as a string list is taken as
        // it is. Either way only the first six entries survive, e.g. eight stored keys load as the
        // first six.
        const QStringList keys = stored.typeId() == QMetaType::QString
            ? stored.toString().split(u'\n', Qt::SkipEmptyParts)
            : stored.toStringList();
        m_mkeyList = keys.mid(0, 6);
        return;
    }
    // With nothing stored, the full list from VelLangugeMKey is used minus its first entry.
    m_mkeyList = VelLangugeMKey::sharedVelLangugeMKey().readMkeyAllList().mid(1);
}
