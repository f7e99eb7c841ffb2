/*
 * Sends user feedback through the shared HTTP request manager and keeps the log-upload switch in
 * user defaults. requestFeedbackWithDevType builds the form from the common parameters plus the
 * user's entries. It also passes the switch, uploading logs only when the switch equals 1. Its
 * success and failure handlers both feed one callback that carries a success flag.
 */
#include "VelFeedbackViewModel.h"

#include "cloud/VelHttpRequestManager.h"
#include "cloud/VelNetBaseScene.h"
#include "platform/VelUserDefaults.h"
#include "util/VelTextHelpers.h"

namespace {

const QString kUploadLogfileSwitchKey = QStringLiteral("uploadLogfileSwitchKey");

} // namespace

VelFeedbackViewModel &VelFeedbackViewModel::sharedVelFeedbackViewModel()
{
    static VelFeedbackViewModel instance;
    return instance;
}

quint64 VelFeedbackViewModel::uploadLogfileSwitch() const
{
    const qint64 stored = VelUserDefaults::standardUserDefaults().integerForKey(kUploadLogfileSwitchKey);
    // A stored 0 reads as 1, so 0 can never be read back: stored 0 gives 1, and stored 2 gives 2.
    return stored == 0 ? 1 : quint64(stored);
}

void VelFeedbackViewModel::setUploadLogfileSwitch(quint64 value)
{
    VelUserDefaults &defaults = VelUserDefaults::standardUserDefaults();
    defaults.setString(QString::number(value), kUploadLogfileSwitchKey);
    defaults.synchronize();
}

QVariantMap VelFeedbackViewModel::feedbackFields(const QString &devType, const QString &name,
    const QString &sex, const QString &tel, const QString &content)
{
    QVariantMap fields = VelNetBaseScene::commonParameters();
    // insert replaces a key of the same name, so these entries override any common parameter
    // called the same.
    fields.insert(QStringLiteral("devType"), devType);
    fields.insert(QStringLiteral("name"), name);
    fields.insert(QStringLiteral("sex"), sex);
    fields.insert(QStringLiteral("content"), content);
    fields.insert(QStringLiteral("phone"), tel);
    fields.insert(QStringLiteral("feedbackTime"), VelTextHelpers::vel_getCurrentTimeStamp());
    // Every value goes out as text; an absent one as the empty text.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        it.value() = it.value().toString();
    return fields;
}

void VelFeedbackViewModel::requestFeedbackWithDevType(const QString &devType, const QString &name,
    const QString &sex, const QString &tel, const QString &content,
    std::function<void(bool, const QVariant &)> callback)
{
    VelHttpRequestManager::sharedVelHttpRequestManager().httpSendFeedbackWithParameters(
        feedbackFields(devType, name, sex, tel, content),
        [callback](const QVariant &reply) {
            if (callback)
                callback(true, reply);
        },
        [callback](const VelNetError &error) {
            // The error is wrapped in a QVariant so both outcomes can share one callback
            // signature.
            if (callback)
                callback(false, QVariant::fromValue(error));
        },
        uploadLogfileSwitch() == 1);
}
