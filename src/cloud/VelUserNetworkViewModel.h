#pragma once

#include "cloud/VelNetError.h"
#include "settings/VelUserInfoItem.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// The account requests of the login window. Each builds its scene and hands
// the raw reply (or the failure) to the caller unchanged: the window judges
// "rc" itself.
class VelUserNetworkViewModel
{
public:
    static VelUserNetworkViewModel &sharedVelUserNetworkViewModel();

    void httpLoginWithUserName(const QString &userName, const QString &password, VelNetCallback callback);
    void httpLoginWithEmail(const QString &email, const QString &password, VelNetCallback callback);
    void httpLoginWithPhone(const QString &phone, const QString &yanzhengma, VelNetCallback callback);
    // forLogin: the code is for an existing account (log in or reset), which
    // the service marks "update"; without it the code is for registering.
    void httpSendGetYanZhengMaForLogin(bool forLogin, const QString &Phone, VelNetCallback callback);
    void httpSendGetYanZhengMaWithEmail(const QString &email, VelNetCallback callback);
    void httpRegisterFindPassword(bool findPassword, const QString &phone, const QString &code,
        const QString &password, VelNetCallback callback);
    void httpRegisterFindPasswordWithEmail(bool findPassword, const QString &email, const QString &code,
        const QString &password, VelNetCallback callback);

    // The user record of a successful login or registration reply. A reply
    // without a "data" object that names the user's "id" is no login at all.
    // The password the server may echo is never kept.
    static std::optional<VelUserInfoItem> userFromLoginReply(const QVariant &reply);

    // The reply's "rc" as an integer; -1 when the reply has none.
    static qint64 resultCode(const QVariant &reply);

    // Sees the scene of every account request as it is sent; tests use it to
    // check that a refused input sends nothing.
    static void setRequestObserverForTesting(std::function<void(const QString &url)> observer);

private:
    VelUserNetworkViewModel() = default;
};
