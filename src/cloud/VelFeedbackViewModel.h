#pragma once

#include "cloud/VelNetError.h"

#include <QString>
#include <QVariant>

#include <functional>

// The feedback form's request and the user's choice about sending the log file.
class VelFeedbackViewModel
{
public:
    static VelFeedbackViewModel &sharedVelFeedbackViewModel();

    // 1 = send the log file with the feedback, 2 = don't. Persisted under
    // "uploadLogfileSwitchKey" as decimal text; absent or 0 reads as 1.
    quint64 uploadLogfileSwitch() const;
    void setUploadLogfileSwitch(quint64 value);

    // Builds the twelve form fields and sends them; the log file goes along
    // only while the switch is on. The block gets (YES, parsed reply) or
    // (NO, error); a reply is the caller's to judge.
    void requestFeedbackWithDevType(const QString &devType, const QString &name, const QString &sex,
        const QString &tel, const QString &content,
        std::function<void(bool success, const QVariant &result)> callback);

    // The form fields, as sent (built on the main thread, once).
    static QVariantMap feedbackFields(const QString &devType, const QString &name, const QString &sex,
        const QString &tel, const QString &content);

private:
    VelFeedbackViewModel() = default;
};
