/*
 * Holds the app and account settings in one process-wide instance. The constructor loads every
 * field from the user defaults, and each setter writes its value straight back and synchronizes.
 * The client id is generated and saved on the first run. The start-at-login switch both persists
 * its flag and registers or removes the program with the platform's login items.
 */
#include "VelUserInfoData.h"

#include "platform/LoginItems.h"
#include "platform/VelUserDefaults.h"
#include "util/VelLog.h"
#include "util/VelTextHelpers.h"

#include <QCoreApplication>
#include <QUuid>

namespace {
const QString kClientIDKey = QStringLiteral("clientIDKey");
const QString kBootUpSwitchKey = QStringLiteral("bootUpSwitchKey2");
const QString kRecordWindowShowKey = QStringLiteral("recordWindowShowKey1");
const QString kZhimuWindowShowKey = QStringLiteral("zhimuWindowShowKey1");
const QString kAccoutNameKey = QStringLiteral("accoutNameKey");
const QString kUserInfoItemKey = QStringLiteral("userInfoItemKey2");

VelUserDefaults &defaults()
{
    return VelUserDefaults::standardUserDefaults();
}

void storeAndSync(const QVariant &value, const QString &key)
{
    defaults().setObject(value, key);
    defaults().synchronize();
}
} // namespace

VelUserInfoData &VelUserInfoData::sharedVelUserInfoData()
{
    // Built once on first use, even when several callers arrive at once, and never deleted.
    static VelUserInfoData *instance = new VelUserInfoData;
    return *instance;
}

VelUserInfoData::VelUserInfoData()
    // The device record exists from the start: any thread may ask for it
    // first, and a record created lazily by two of them at once would be two.
    : m_mouseInfoItem(new VelMouseInfoItem)
    , m_loginItems(LoginItems::create())
{
    m_clientID = defaults().stringForKey(kClientIDKey);
    // An empty stored id means none was saved. A new one is made with an empty prefix and saved
    // through setClientID, which writes it because it differs from the empty member.
    if (m_clientID.isEmpty()) {
        const QString created = createCUID(QString());
        setClientID(created);
    }
    m_bootUpSwitch = defaults().boolForKey(kBootUpSwitchKey);
    m_recordWindowShow = defaults().integerForKey(kRecordWindowShowKey);
    // A stored 0 is read as 1, so a value of 0 can be set but comes back as 1 after a restart.
    if (m_recordWindowShow == 0)
        m_recordWindowShow = 1;
    m_zhimuWindowShow = defaults().integerForKey(kZhimuWindowShowKey);
    if (m_zhimuWindowShow == 0)
        m_zhimuWindowShow = 1;
    m_accoutName = defaults().stringForKey(kAccoutNameKey);
}

VelUserInfoData::~VelUserInfoData() = default;

void VelUserInfoData::setClientID(const QString &clientID)
{
    if (clientID == m_clientID)
        return;
    m_clientID = clientID;
    storeAndSync(clientID, kClientIDKey);
}

QString VelUserInfoData::createCUID(const QString &prefix) const
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // With an empty prefix, the hashed text is "-" followed by the upper-case UUID.
    const QString identifier = VelTextHelpers::vel_md5(QStringLiteral("%1-%2").arg(prefix, uuid));
    velLog(QStringLiteral("uuid:%1").arg(identifier));
    return identifier;
}

void VelUserInfoData::setBootUpSwitch(bool on)
{
    if (on == m_bootUpSwitch)
        return;
    m_bootUpSwitch = on;
    storeAndSync(on, kBootUpSwitchKey);
    // The flag is saved before the login-item request, so it stays saved even if the request
    // fails; the outcome is only logged.
    const bool ok = setStartAtLogin(on);
    if (on)
        velLog(ok ? QStringLiteral("开机启动：已开启") : QStringLiteral("开机启动：开启请求失败"));
    else
        velLog(ok ? QStringLiteral("开机启动：已关闭") : QStringLiteral("开机启动：关闭请求失败"));
}

void VelUserInfoData::setRecordWindowShow(qint64 value)
{
    m_recordWindowShow = value;
    storeAndSync(value, kRecordWindowShowKey);
}

void VelUserInfoData::setZhimuWindowShow(qint64 value)
{
    m_zhimuWindowShow = value;
    storeAndSync(value, kZhimuWindowShowKey);
}

void VelUserInfoData::setAccoutName(const QString &name)
{
    m_accoutName = name;
    storeAndSync(name, kAccoutNameKey);
}

std::optional<VelUserInfoItem> VelUserInfoData::userInfoItem() const
{
    const QByteArray data = defaults().dataForKey(kUserInfoItemKey);
    if (data.isEmpty())
        return std::nullopt;
    return VelUserInfoItem::unarchive(data);
}

void VelUserInfoData::setUserInfoItem(const std::optional<VelUserInfoItem> &item)
{
    m_userInfoItem = item;
    // Removing the key on nullopt makes userInfoItem read empty data and report nullopt.
    if (item)
        defaults().setData(item->archivedData(), kUserInfoItemKey);
    else
        defaults().removeObjectForKey(kUserInfoItemKey);
    defaults().synchronize();
}

VelMouseInfoItem &VelUserInfoData::mouseInfoItem()
{
    return *m_mouseInfoItem;
}

QString VelUserInfoData::programPath() const
{
    return QCoreApplication::applicationFilePath();
}

bool VelUserInfoData::isStartAtLogin() const
{
    // Matches on the running executable's full path, so a copy moved elsewhere is not seen as
    // registered.
    return m_loginItems->contains(programPath());
}

bool VelUserInfoData::setStartAtLogin(bool on)
{
    if (on) {
        // A request to enable when the program is already registered returns false and does not
        // insert it again.
        if (isStartAtLogin())
            return false;
        return m_loginItems->insert(programPath());
    }
    return m_loginItems->remove(programPath());
}
