/*
 * Each account action (the three logins, the verification codes, registration and password reset)
 * builds its own request scene and fills it from the arguments. It then hands the scene and the
 * caller's callback to the shared request manager through send. When a test observer is set, send
 * first reports the scene's request URL to it. Two static helpers read login replies: one builds
 * the user from the reply's data object, the other reads the result code.
 */
#include "VelUserNetworkViewModel.h"

#include "cloud/VelEmailForgotScene.h"
#include "cloud/VelEmailLoginScene.h"
#include "cloud/VelGetEmailVerificationCodeScene.h"
#include "cloud/VelGetVerfyCodeScene.h"
#include "cloud/VelHttpRequestManager.h"
#include "cloud/VelLoginWithPasswordScene.h"
#include "cloud/VelLoginWithYanzhengmaScene.h"
#include "cloud/VelRegisterScene.h"

VelUserNetworkViewModel &VelUserNetworkViewModel::sharedVelUserNetworkViewModel()
{
    // One instance for the whole process, built at the first call.
    static VelUserNetworkViewModel instance;
    return instance;
}

namespace {

std::function<void(const QString &)> &requestObserver()
{
    // A function-local static holds the single observer; setRequestObserverForTesting replaces it,
    // and an empty function turns the reporting off.
    static std::function<void(const QString &)> observer;
    return observer;
}

void send(std::shared_ptr<VelNetSceneInterface> scene, VelNetCallback callback)
{
    // The URL is read here because the scene is moved into the request manager on the next line.
    if (requestObserver())
        requestObserver()(scene->requestURL());
    VelHttpRequestManager::sharedVelHttpRequestManager().httpRequestWithScene(
        std::move(scene), std::move(callback));
}

} // namespace

void VelUserNetworkViewModel::httpLoginWithUserName(
    const QString &userName, const QString &password, VelNetCallback callback)
{
    auto scene = std::make_shared<VelLoginWithPasswordScene>();
    scene->setUserName(userName);
    scene->setPassWord(password);
    send(scene, std::move(callback));
}

void VelUserNetworkViewModel::httpLoginWithEmail(
    const QString &email, const QString &password, VelNetCallback callback)
{
    auto scene = std::make_shared<VelEmailLoginScene>();
    scene->setAccount(email);
    scene->setPassword(password);
    send(scene, std::move(callback));
}

void VelUserNetworkViewModel::httpLoginWithPhone(
    const QString &phone, const QString &yanzhengma, VelNetCallback callback)
{
    auto scene = std::make_shared<VelLoginWithYanzhengmaScene>();
    scene->setPhone(phone);
    scene->setCode(yanzhengma);
    send(scene, std::move(callback));
}

void VelUserNetworkViewModel::httpSendGetYanZhengMaForLogin(
    bool forLogin, const QString &Phone, VelNetCallback callback)
{
    auto scene = std::make_shared<VelGetVerfyCodeScene>();
    scene->setPhone(Phone);
    scene->setCountry(QStringLiteral("86"));
    scene->setMark(forLogin ? QStringLiteral("update") : QString());
    send(scene, std::move(callback));
}

void VelUserNetworkViewModel::httpSendGetYanZhengMaWithEmail(const QString &email, VelNetCallback callback)
{
    auto scene = std::make_shared<VelGetEmailVerificationCodeScene>();
    scene->setAccount(email);
    send(scene, std::move(callback));
}

void VelUserNetworkViewModel::httpRegisterFindPassword(bool findPassword, const QString &phone,
    const QString &code, const QString &password, VelNetCallback callback)
{
    auto scene = std::make_shared<VelRegisterScene>();
    scene->setPhone(phone);
    scene->setCode(code);
    scene->setPassword(password);
    // The mark tells a password reset ("updatePwd") from a plain registration (empty).
    scene->setMark(findPassword ? QStringLiteral("updatePwd") : QString());
    send(scene, std::move(callback));
}

void VelUserNetworkViewModel::httpRegisterFindPasswordWithEmail(bool findPassword, const QString &email,
    const QString &code, const QString &password, VelNetCallback callback)
{
    // Password reset by email has its own scene. Registration by email reuses the registration
    // scene, with the account set in place of the phone and an empty mark.
    if (findPassword) {
        auto scene = std::make_shared<VelEmailForgotScene>();
        scene->setAccount(email);
        scene->setCode(code);
        scene->setPassword(password);
        send(scene, std::move(callback));
        return;
    }
    auto scene = std::make_shared<VelRegisterScene>();
    scene->setAccount(email);
    scene->setCode(code);
    scene->setPassword(password);
    scene->setMark(QString());
    send(scene, std::move(callback));
}

void VelUserNetworkViewModel::setRequestObserverForTesting(std::function<void(const QString &)> observer)
{
    requestObserver() = std::move(observer);
}

std::optional<VelUserInfoItem> VelUserNetworkViewModel::userFromLoginReply(const QVariant &reply)
{
    const QVariant data = reply.toMap().value(QStringLiteral("data"));
    // Only a reply whose "data" is a map can yield a user; any other shape gives nullopt.
    if (data.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap json = data.toMap();
    const QVariant id = json.value(QStringLiteral("id"));
    // A missing or null id, or one whose text is empty, also gives nullopt, so every user returned
    // carries an id.
    if (!id.isValid() || id.isNull() || VelJsonModel::textValue(id).isEmpty())
        return std::nullopt;
    VelUserInfoItem item = VelUserInfoItem::modelWithJSON(json);
    // The key stays in the archive (stored records are read the same way),
    // but a password has no business in the settings file.
    item.password.clear();
    return item;
}

qint64 VelUserNetworkViewModel::resultCode(const QVariant &reply)
{
    const QVariant rc = reply.toMap().value(QStringLiteral("rc"));
    // A missing or null "rc" gives -1, so callers can tell it apart from a real code.
    if (!rc.isValid() || rc.isNull())
        return -1;
    // "rc" read as an integer, whether the service sends 0 or "0".
    return rc.metaType().id() == QMetaType::QString ? rc.toString().trimmed().toLongLong() : rc.toLongLong();
}
