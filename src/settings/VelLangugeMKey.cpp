/*
 * Loads the M-key, voice, search and pointer settings from the user defaults once, in the
 * constructor of a process-wide instance. Each setting is then kept in a member, and a setter
 * writes it back when it changes. The search engine index alone has a fallback that is worked out
 * on each read. The M-key and search-engine name lists are built on first use and cached.
 */
#include "VelLangugeMKey.h"

#include "platform/VelUserDefaults.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelLanguageManager.h"
#include "util/VelKeyedArchiver.h"

namespace {
// Some stored key strings differ from the constant names; for example, the source index is kept
// under "recordLanguageIndexKey". Saved values are found only under these exact strings.
const QString kIndexOfFunctionKey = QStringLiteral("indexOfFunctionKey");
const QString kIndexOfCommandFunctionKey = QStringLiteral("indexOfCommandFunctionKey");
const QString kMagnifierSwitchKey = QStringLiteral("magnifierSwitchKey");
const QString kElecMouseColorKey = QStringLiteral("elecMouseColorKey");
const QString kIndexOfSourceKey = QStringLiteral("recordLanguageIndexKey");
const QString kIndexOfTransSourceKey = QStringLiteral("indexOfTransSourceKey");
const QString kIndexOfTransTargetKey = QStringLiteral("indexOfTransTargetKey");
const QString kIndexOfSearchKey = QStringLiteral("searchEngineIndexKey");
const QString kIndexOfShumaguangKey = QStringLiteral("indexOfShumaguangKey");
const QString kIndexOfJuguangdengKey = QStringLiteral("indexOfJuguangdengKey");
} // namespace

VelLangugeMKey &VelLangugeMKey::sharedVelLangugeMKey()
{
    // Built once on first use, even when several callers arrive at once, and never deleted, so the
    // reference stays valid during static destruction.
    static VelLangugeMKey *instance = new VelLangugeMKey;
    return *instance;
}

QColor VelLangugeMKey::defaultElecMouseColor()
{
    return QColor::fromRgb(255, 59, 48); // the system red
}

VelLangugeMKey::VelLangugeMKey()
{
    m_indexOfFunction = readIndex(kIndexOfFunctionKey, 0);
    m_indexOfCommandFunction = readIndex(kIndexOfCommandFunctionKey, 0);
    m_magnifierSwitch = readIndex(kMagnifierSwitchKey, 1) != 0;
    // A missing or unreadable archive yields an empty optional, which falls back to the default
    // red.
    m_elecMouseColor = VelKeyedArchiver::unarchiveColor(
        VelUserDefaults::standardUserDefaults().dataForKey(kElecMouseColorKey))
                           .value_or(defaultElecMouseColor());
    m_indexOfSource = readIndex(kIndexOfSourceKey, 0);
    m_indexOfTransSource = readIndex(kIndexOfTransSourceKey, 0);
    m_indexOfTransTarget = readIndex(kIndexOfTransTargetKey, 2);
    // Records whether any value is stored under the search key, so indexOfSearch can tell a stored
    // 0 apart from no choice at all.
    m_searchChosen = VelUserDefaults::standardUserDefaults().objectForKey(kIndexOfSearchKey).isValid();
    m_indexOfSearch = readIndex(kIndexOfSearchKey, 0);
    m_indexOfShumaguang = readIndex(kIndexOfShumaguangKey, 0);
    m_indexOfJuguangdeng = readIndex(kIndexOfJuguangdengKey, 0);
}

void VelLangugeMKey::setIndex(quint64 &field, quint64 value, const QString &key)
{
    if (value == field)
        return;
    field = value;
    writeIndex(value, key);
}

void VelLangugeMKey::setIndexOfFunction(quint64 value)
{
    setIndex(m_indexOfFunction, value, kIndexOfFunctionKey);
}

void VelLangugeMKey::setIndexOfCommandFunction(quint64 value)
{
    m_indexOfCommandFunction = value;
    writeIndex(value, kIndexOfCommandFunctionKey);
}

void VelLangugeMKey::setMagnifierSwitch(bool on)
{
    if (on == m_magnifierSwitch)
        return;
    m_magnifierSwitch = on;
    writeIndex(on ? 1 : 0, kMagnifierSwitchKey);
}

void VelLangugeMKey::setElecMouseColor(const QColor &color)
{
    if (color == m_elecMouseColor)
        return;
    m_elecMouseColor = color;
    // The colour is archived to bytes and synchronized at once, while the index setters leave
    // storage to writeIndex.
    auto &defaults = VelUserDefaults::standardUserDefaults();
    defaults.setData(VelKeyedArchiver::archiveColor(color), kElecMouseColorKey);
    defaults.synchronize();
}

void VelLangugeMKey::setIndexOfSource(quint64 value)
{
    setIndex(m_indexOfSource, value, kIndexOfSourceKey);
}

void VelLangugeMKey::setIndexOfTransSource(quint64 value)
{
    setIndex(m_indexOfTransSource, value, kIndexOfTransSourceKey);
}

void VelLangugeMKey::setIndexOfTransTarget(quint64 value)
{
    setIndex(m_indexOfTransTarget, value, kIndexOfTransTargetKey);
}

quint64 VelLangugeMKey::indexOfSearch() const
{
    if (m_searchChosen)
        return m_indexOfSearch;
    // With no stored choice, interface language index 1 gives engine 1, and every other index
    // gives 0; for example, an interface index of 3 yields 0.
    return VelLanguageManager::sharedVelLanguageManager().uiLanguageIndex() == 1 ? 1 : 0;
}

void VelLangugeMKey::setIndexOfSearch(quint64 value)
{
    // Stored even when it equals the default: a choice outlives a change of
    // interface language.
    m_searchChosen = true;
    m_indexOfSearch = value;
    writeIndex(value, kIndexOfSearchKey);
}

void VelLangugeMKey::setIndexOfShumaguang(quint64 value)
{
    setIndex(m_indexOfShumaguang, value, kIndexOfShumaguangKey);
}

void VelLangugeMKey::setIndexOfJuguangdeng(quint64 value)
{
    setIndex(m_indexOfJuguangdeng, value, kIndexOfJuguangdengKey);
}

QStringList VelLangugeMKey::readMkeyAllList() const
{
    return {QStringLiteral("+"), QStringLiteral("FS飞鼠"), QStringLiteral("FS数码光"),
        QStringLiteral("FS聚光灯"), QStringLiteral("FS放大镜"), QStringLiteral("FS语音打字"),
        QStringLiteral("FS语音翻译")};
}

QStringList VelLangugeMKey::mKeyAllList()
{
    // Built on the first call and kept. Only shouldRefreshData rebuilds it, so a caller holding an
    // earlier copy keeps the earlier list.
    if (!m_mKeyAllList)
        m_mKeyAllList = readMkeyAllList();
    return *m_mKeyAllList;
}

QStringList VelLangugeMKey::readSearchEngineNameList() const
{
    return {RakLocalizedString::rakAppLocalizedString(QStringLiteral("百度")),
        RakLocalizedString::rakAppLocalizedString(QStringLiteral("谷歌"))};
}

QStringList VelLangugeMKey::searchEngineArray()
{
    // Cached on the first call and never rebuilt, not even by shouldRefreshData, so the localized
    // names stay in the interface language that was active at that first call.
    if (!m_searchEngineArray)
        m_searchEngineArray = readSearchEngineNameList();
    return *m_searchEngineArray;
}

void VelLangugeMKey::shouldRefreshData()
{
    m_mKeyAllList = readMkeyAllList();
}
