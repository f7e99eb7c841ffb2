#include "VelLocalFailureSwitches.h"

#include <QJsonValue>
#include <QThread>

#include <utility>

QString VelLocalFailureSwitches::set(const QJsonObject &switches)
{
    VelLocalFailureSwitches next = *this;
    for (auto it = switches.begin(); it != switches.end(); ++it) {
        const QString name = it.key();
        const QJsonValue value = it.value();
        if (name == QLatin1String("recordCreateRc") && value.isDouble())
            next.m_recordCreateRc = value.toInt();
        else if (name == QLatin1String("recordCreateWithoutId") && value.isBool())
            next.m_recordCreateWithoutId = value.toBool();
        else if (name == QLatin1String("recordCreateReplyDelayMs") && value.isDouble() && value.toInt() >= 0
            && value.toInt() <= 60000)
            next.m_recordCreateReplyDelayMs = value.toInt();
        else if (name == QLatin1String("recordUpdateRc") && value.isDouble())
            next.m_recordUpdateRc = value.toInt();
        else if (name == QLatin1String("objectPutRefusals") && value.isDouble() && value.toInt() >= 0)
            next.m_objectPutRefusals = value.toInt();
        else if (name == QLatin1String("objectPutRefusalStatus") && value.isDouble() && value.toInt() >= 400
            && value.toInt() <= 599)
            next.m_objectPutRefusalStatus = value.toInt();
        else if (name == QLatin1String("translationErrorCode") && (value.isString() || value.isNull()))
            next.m_translationErrorCode = value.toString();
        else if (name == QLatin1String("modelDropAfterBytes") && value.isDouble() && value.toDouble() >= -1)
            next.m_modelDropAfterBytes = qint64(value.toDouble());
        else if (name == QLatin1String("modelRefusalStatus") && value.isDouble()
            && (value.toInt() == 0 || (value.toInt() >= 400 && value.toInt() <= 599)))
            next.m_modelRefusalStatus = value.toInt();
        else
            return QStringLiteral(
                "unknown switch or wrong type: %1; send recordCreateRc (number), "
                "recordCreateWithoutId (bool), recordCreateReplyDelayMs (0-60000), recordUpdateRc (number), "
                "objectPutRefusals "
                "(count), objectPutRefusalStatus (400-599), translationErrorCode (text or null), modelDropAfterBytes (bytes, -1 for none), "
                "modelRefusalStatus (400-599, 0 for none)")
                .arg(name);
    }
    *this = std::move(next);
    return {};
}

QJsonObject VelLocalFailureSwitches::state() const
{
    return QJsonObject {{QStringLiteral("recordCreateRc"), m_recordCreateRc},
        {QStringLiteral("recordCreateWithoutId"), m_recordCreateWithoutId},
        {QStringLiteral("recordCreateReplyDelayMs"), m_recordCreateReplyDelayMs},
        {QStringLiteral("recordUpdateRc"), m_recordUpdateRc},
        {QStringLiteral("objectPutRefusals"), m_objectPutRefusals},
        {QStringLiteral("objectPutRefusalStatus"), m_objectPutRefusalStatus},
        {QStringLiteral("translationErrorCode"),
            m_translationErrorCode.isEmpty() ? QJsonValue() : QJsonValue(m_translationErrorCode)},
        {QStringLiteral("modelDropAfterBytes"), double(m_modelDropAfterBytes)},
        {QStringLiteral("modelRefusalStatus"), m_modelRefusalStatus}};
}

int VelLocalFailureSwitches::takeRecordCreateRc()
{
    return std::exchange(m_recordCreateRc, 0);
}

bool VelLocalFailureSwitches::takeRecordCreateWithoutId()
{
    return std::exchange(m_recordCreateWithoutId, false);
}

void VelLocalFailureSwitches::holdRecordCreateReply()
{
    // The whole service stands still meanwhile, as one too busy to answer does.
    if (const int delay = std::exchange(m_recordCreateReplyDelayMs, 0))
        QThread::msleep(ulong(delay));
}

int VelLocalFailureSwitches::takeRecordUpdateRc()
{
    return std::exchange(m_recordUpdateRc, 0);
}

bool VelLocalFailureSwitches::takeObjectPutRefusal()
{
    if (m_objectPutRefusals <= 0)
        return false;
    --m_objectPutRefusals;
    return true;
}

qint64 VelLocalFailureSwitches::takeModelDropAfterBytes()
{
    return std::exchange(m_modelDropAfterBytes, -1);
}

int VelLocalFailureSwitches::takeModelRefusalStatus()
{
    return std::exchange(m_modelRefusalStatus, 0);
}
