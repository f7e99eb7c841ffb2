#pragma once

#include "VelLocalHttp.h"

#include <QHash>
#include <QJsonObject>
#include <optional>

class VelLocalDatabase;

// Accounts by mobile number or e-mail address: verification codes (4 digits by
// SMS, 6 by e-mail, valid 5 minutes and 5 wrong tries, at most 3 a minute for
// one target, printed on the console because this machine sends neither), registration, log-in by password or code, password reset.
// Passwords are kept only as salted PBKDF2 digests.
class VelLocalAccountStore
{
public:
    static constexpr qint64 kCodeLifetimeSeconds = 5 * 60;
    static constexpr int kMaxCodeAttempts = 5;    // wrong tries that kill a code
    static constexpr int kMaxCodesPerMinute = 3;  // per phone number or address

    explicit VelLocalAccountStore(VelLocalDatabase *database);

    // The reply for an account path, or nothing when the path is not one of them.
    std::optional<VelLocalReply> handle(const VelLocalRequest &request);

    // The last code issued for a phone number or e-mail address, for the admin route.
    QJsonObject lastCode(const QString &target) const;

private:
    struct User {
        qint64 id = 0;
        QString phone;
        QString email;
        QByteArray salt;
        QByteArray hash;
        QString nickName;
        QString createTime;
        QString updateTime;
    };

    VelLocalReply passwordLogin(const QString &name, const QString &password, bool byEmail);
    VelLocalReply codeLogin(const QString &phone, const QString &code);
    VelLocalReply smsCode(const QString &phone, const QString &mark);
    VelLocalReply mailCode(const QString &account);
    VelLocalReply registerOrReset(const VelLocalRequest &request);
    VelLocalReply mailReset(const QString &account, const QString &code, const QString &password);

    std::optional<User> findUser(const QString &phoneOrEmail) const;
    // Creates the account and spends the target's code together, or neither.
    std::optional<User> createUser(const QString &phone, const QString &email, const QString &password);
    // Sets the password and spends the target's code together, or neither.
    bool resetPassword(qint64 userId, const QString &target, const QString &password);
    bool issueCode(const QString &target, int digits);
    // True when the code is the target's live one; a wrong code counts as a try.
    bool checkCode(const QString &target, const QString &code);
    bool mayIssueCode(const QString &target);
    bool spendCode(const QString &target);
    static QByteArray digest(const QString &password, const QByteArray &salt);
    static QJsonObject userJson(const User &user);

    VelLocalDatabase *m_database;
    QHash<QString, QList<qint64>> m_codesIssued;  // target → times of the codes sent in the last minute
};
