/*
 * Serves the account part of the local service: handle picks a handler by the request path, and
 * each handler checks its fields in a fixed order and answers with an envelope holding an rc
 * number, a message and, on success, the user as JSON. Users and verification codes live in the
 * users and codes tables of the shared database, and passwords are kept only as a PBKDF2 digest
 * with a per-user random salt. A code is first issued, within a per-target limit per minute that
 * is kept in memory in m_codesIssued. checkCode then accepts it while it is unused, fresh and
 * under the attempt limit, and spendCode marks it used. Creating a user or resetting a password
 * spends the code in the same transaction as the write.
 */
#include "VelLocalAccountStore.h"

#include "VelLocalDatabase.h"
#include "VelLocalRequestLog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlQuery>

namespace {

// PBKDF2 rounds for each password digest. digest recomputes with this count, so changing it makes
// every stored hash stop matching.
constexpr int kPbkdf2Iterations = 20000;

// "rc" values beyond those the app tells apart: it shows nothing for them, but
// the message says what was wrong.
enum Rc {
    // These numbers are sent as rc in the envelope; 0 means success.
    kOk = 0,
    kNoAccount = 1,
    kBadCode = 2,
    kWrongPassword = 3,
    kMissingField = 4,
    kBadFormat = 5,
    kShortPassword = 6,
    kStorageError = 7,
    kTooManyCodes = 8,
};

bool isPhone(const QString &text)
{
    // Matches a 1 followed by exactly ten digits, eleven in all, with no spaces, plus sign or
    // country code. The static regex is built once.
    static const QRegularExpression pattern(QStringLiteral("^1\\d{10}$"));
    return pattern.match(text).hasMatch();
}

bool isEmail(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}$"));
    return pattern.match(text).hasMatch();
}

QString now()
{
    // Local time to the second, in the form stored in create_time and update_time.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

VelLocalReply missing(const QString &field)
{
    // rc 4, with the name of the missing field in the message.
    return VelLocalReply::envelope(kMissingField, QStringLiteral("缺少参数：%1").arg(field));
}

VelLocalReply storageError()
{
    return VelLocalReply::envelope(kStorageError, QStringLiteral("服务器繁忙，请稍后再试"));
}

}  // namespace

VelLocalAccountStore::VelLocalAccountStore(VelLocalDatabase *database)
    : m_database(database)
{
}

// Picks a handler by exact path. For any other path there is no reply, and that is the only case
// in which nullopt is returned.
std::optional<VelLocalReply> VelLocalAccountStore::handle(const VelLocalRequest &request)
{
    const QString &path = request.path;
    if (path == QLatin1String("/api/recordLogin")) {
        // Two requests share this path: SMS-code log-in carries "phone" and
        // "code", password log-in carries "name" and "password".
        if (request.hasQueryKey(QStringLiteral("name")))
            return passwordLogin(request.queryValue(QStringLiteral("name")),
                                 request.queryValue(QStringLiteral("password")), false);
        // Without a name key the request is taken as an SMS-code log-in, even when phone and code
        // are empty, and codeLogin then reports them as missing.
        return codeLogin(request.queryValue(QStringLiteral("phone")), request.queryValue(QStringLiteral("code")));
    }
    if (path == QLatin1String("/api/mailLogin"))
        return passwordLogin(request.queryValue(QStringLiteral("account")),
                             request.queryValue(QStringLiteral("password")), true);
    if (path == QLatin1String("/api/getLoginVerifyCode"))
        return smsCode(request.queryValue(QStringLiteral("phone")), request.queryValue(QStringLiteral("mark")));
    if (path == QLatin1String("/api/mailVerifyCode"))
        return mailCode(request.queryValue(QStringLiteral("account")));
    if (path == QLatin1String("/api/registerAndModifyPwd"))
        return registerOrReset(request);
    if (path == QLatin1String("/api/mailForgetPwd"))
        return mailReset(request.queryValue(QStringLiteral("account")), request.queryValue(QStringLiteral("code")),
                         request.queryValue(QStringLiteral("password")));
    return std::nullopt;
}

// Checks run in this order: name, password, account, digest. The stored salt is reused, so the
// right password yields the same 32 bytes as at registration.
VelLocalReply VelLocalAccountStore::passwordLogin(const QString &name, const QString &password, bool byEmail)
{
    if (name.isEmpty())
        return missing(byEmail ? QStringLiteral("account") : QStringLiteral("name"));
    if (password.isEmpty())
        return missing(QStringLiteral("password"));
    // findUser compares the name with both phone and e-mail, so either log-in form finds the same
    // account.
    const std::optional<User> user = findUser(name);
    if (!user)
        return VelLocalReply::envelope(kNoAccount, QStringLiteral("账号不存在，请先注册！"));
    if (digest(password, user->salt) != user->hash)
        return VelLocalReply::envelope(kWrongPassword, QStringLiteral("密码错误"));
    return VelLocalReply::envelope(kOk, QStringLiteral("登录成功"), userJson(*user));
}

VelLocalReply VelLocalAccountStore::codeLogin(const QString &phone, const QString &code)
{
    if (phone.isEmpty())
        return missing(QStringLiteral("phone"));
    if (code.isEmpty())
        return missing(QStringLiteral("code"));
    const std::optional<User> user = findUser(phone);
    if (!user)
        return VelLocalReply::envelope(kNoAccount, QStringLiteral("账号不存在，请先注册！"));
    if (!checkCode(phone, code))
        return VelLocalReply::envelope(kBadCode, QStringLiteral("验证码已失效"));
    // The code is spent in a separate step after the check. If exactly one row cannot be marked,
    // the log-in fails as a storage error even though the code was right.
    if (!spendCode(phone))
        return storageError();
    return VelLocalReply::envelope(kOk, QStringLiteral("登录成功"), userJson(*user));
}

// Phone numbers get four-digit codes, and mark decides whether the number must already be
// registered.
VelLocalReply VelLocalAccountStore::smsCode(const QString &phone, const QString &mark)
{
    if (phone.isEmpty())
        return missing(QStringLiteral("phone"));
    if (!isPhone(phone))
        return VelLocalReply::envelope(kBadFormat, QStringLiteral("请输入正确的手机号码"));
    const bool registered = findUser(phone).has_value();
    // "update" asks for a code to log in or reset with: the number must be
    // registered. Without it the code is for registering: it must not be.
    if (mark == QLatin1String("update") && !registered)
        return VelLocalReply::envelope(1, QStringLiteral("此用户未注册,请先注册"));
    if (mark != QLatin1String("update") && registered)
        return VelLocalReply::envelope(1, QStringLiteral("此账号已存在，请登录！"));
    // A refused request stores nothing and counts nothing.
    if (!mayIssueCode(phone))
        return VelLocalReply::envelope(kTooManyCodes, QStringLiteral("验证码发送过于频繁，请稍后再试"));
    // issueCode stores the code first, and only a stored code counts against the rate limit.
    if (!issueCode(phone, 4))
        return storageError();
    return VelLocalReply::envelope(kOk, QStringLiteral("验证码已发送"));
}

VelLocalReply VelLocalAccountStore::mailCode(const QString &account)
{
    if (account.isEmpty())
        return missing(QStringLiteral("account"));
    if (!isEmail(account))
        return VelLocalReply::envelope(kBadFormat, QStringLiteral("邮箱地址不正确"));
    // The same request serves registering and resetting by e-mail, so the code
    // is sent whether or not the address has an account.
    if (!mayIssueCode(account))
        return VelLocalReply::envelope(kTooManyCodes, QStringLiteral("验证码发送过于频繁，请稍后再试"));
    // E-mail addresses get six-digit codes.
    if (!issueCode(account, 6))
        return storageError();
    return VelLocalReply::envelope(kOk, QStringLiteral("验证码已发送"));
}

VelLocalReply VelLocalAccountStore::registerOrReset(const VelLocalRequest &request)
{
    const QString phone = request.queryValue(QStringLiteral("phone"));
    const QString account = request.queryValue(QStringLiteral("account"));
    const QString password = request.queryValue(QStringLiteral("password"));
    const QString code = request.queryValue(QStringLiteral("code"));
    const bool reset = request.queryValue(QStringLiteral("mark")) == QLatin1String("updatePwd");
    // The phone wins when both phone and account are given. A mark of updatePwd selects reset, and
    // any other value selects registration.
    const bool byPhone = !phone.isEmpty();
    const QString target = byPhone ? phone : account;
    // The message for a bad code depends on the channel.
    const QString badCode = byPhone ? QStringLiteral("验证码已失效") : QStringLiteral("验证码无效或为空!");

    if (target.isEmpty())
        return missing(QStringLiteral("phone / account"));
    if (byPhone ? !isPhone(phone) : !isEmail(account))
        return VelLocalReply::envelope(kBadFormat, byPhone ? QStringLiteral("请输入正确的手机号码")
                                                           : QStringLiteral("邮箱地址不正确"));
    // size counts UTF-16 units, so five characters are refused and six ASCII characters pass.
    if (password.size() < 6)
        return VelLocalReply::envelope(kShortPassword, QStringLiteral("密码长度不少于6位数"));

    const std::optional<User> existing = findUser(target);
    // A reset needs an existing account and a valid code, and resetPassword spends the code in its
    // transaction.
    if (reset) {
        if (!existing)
            return VelLocalReply::envelope(kNoAccount, QStringLiteral("账号不存在，请先注册！"));
        if (!checkCode(target, code))
            return VelLocalReply::envelope(kBadCode, badCode);
        if (!resetPassword(existing->id, target, password))
            return storageError();
        return VelLocalReply::envelope(kOk, QStringLiteral("密码已经重置，请登录。"));
    }
    // Registration refuses a known target before the code is checked, so a wrong code for an
    // existing account costs no attempt.
    if (existing)
        return VelLocalReply::envelope(3, QStringLiteral("此账号已存在，请登录！"));
    if (!checkCode(target, code))
        return VelLocalReply::envelope(kBadCode, badCode);
    // Only the channel that was used is stored; the other field is passed empty.
    const std::optional<User> created =
        createUser(byPhone ? phone : QString(), byPhone ? QString() : account, password);
    if (!created)
        return VelLocalReply::envelope(kStorageError, QStringLiteral("注册失败，请稍后再试"));
    return VelLocalReply::envelope(kOk, QStringLiteral("注册成功"), userJson(*created));
}

// Checks run in this order: account, password length, existing account, code.
VelLocalReply VelLocalAccountStore::mailReset(const QString &account, const QString &code, const QString &password)
{
    if (account.isEmpty())
        return missing(QStringLiteral("account"));
    if (password.size() < 6)
        return VelLocalReply::envelope(kShortPassword, QStringLiteral("密码长度不少于6位数"));
    const std::optional<User> existing = findUser(account);
    if (!existing)
        return VelLocalReply::envelope(kNoAccount, QStringLiteral("账号不存在，请先注册！"));
    if (!checkCode(account, code))
        return VelLocalReply::envelope(kBadCode, QStringLiteral("验证码无效或为空!"));
    if (!resetPassword(existing->id, account, password))
        return storageError();
    return VelLocalReply::envelope(kOk, QStringLiteral("密码重置成功，请重新登录。"));
}

// The same value is bound to both placeholders, so one argument finds a user by phone or by
// e-mail. An empty value returns no user without a query, and only the first matching row is read.
std::optional<VelLocalAccountStore::User> VelLocalAccountStore::findUser(const QString &phoneOrEmail) const
{
    if (phoneOrEmail.isEmpty())
        return std::nullopt;
    QSqlQuery query(m_database->db());
    query.prepare(QStringLiteral("SELECT id, phone, email, salt, hash, nick_name, create_time, update_time "
                                 "FROM users WHERE phone = ? OR email = ?"));
    query.addBindValue(phoneOrEmail);
    query.addBindValue(phoneOrEmail);
    // A failed query and a missing user both give nullopt.
    if (!query.exec() || !query.next())
        return std::nullopt;
    User user;
    user.id = query.value(0).toLongLong();
    user.phone = query.value(1).toString();
    user.email = query.value(2).toString();
    user.salt = query.value(3).toByteArray();
    user.hash = query.value(4).toByteArray();
    user.nickName = query.value(5).toString();
    user.createTime = query.value(6).toString();
    user.updateTime = query.value(7).toString();
    return user;
}

std::optional<VelLocalAccountStore::User> VelLocalAccountStore::createUser(const QString &phone, const QString &email,
                                                                           const QString &password)
{
    // 16 random bytes, filled as 32-bit words: fillRange takes a count of quint32, and 16 / 4 = 4.
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), salt.size() / 4);
    const QString time = now();
    // The account and the spent code are one change: a failed insert leaves
    // the code usable, and a code is never spent on an account that was not made.
    QSqlDatabase db = m_database->db();
    if (!db.transaction())
        return std::nullopt;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO users (phone, email, salt, hash, create_time, update_time) "
                                 "VALUES (?, ?, ?, ?, ?, ?)"));
    // An empty phone or e-mail is bound as a null QVariant, so the column holds SQL NULL and not
    // an empty string.
    query.addBindValue(phone.isEmpty() ? QVariant() : phone);
    query.addBindValue(email.isEmpty() ? QVariant() : email);
    query.addBindValue(salt);
    query.addBindValue(digest(password, salt));
    query.addBindValue(time);
    query.addBindValue(time);
    // Insert, spend and commit run in order, and any failure rolls all of them back. The code
    // spent is the one for the channel the user registered with.
    if (!query.exec() || !spendCode(phone.isEmpty() ? email : phone) || !db.commit()) {
        db.rollback();
        return std::nullopt;
    }
    VelLocalRequestLog::line(QStringLiteral("account registered: %1").arg(phone.isEmpty() ? email : phone));
    // Reads the row back so the id and the stored times come from the database.
    return findUser(phone.isEmpty() ? email : phone);
}

bool VelLocalAccountStore::resetPassword(qint64 userId, const QString &target, const QString &password)
{
    // A new salt is made on every reset, so the new hash differs even when the password is the
    // same.
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), salt.size() / 4);
    // The new password and the spent code are one change, so a failed write
    // leaves the old password and a code the user can try again with.
    QSqlDatabase db = m_database->db();
    if (!db.transaction())
        return false;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE users SET salt = ?, hash = ?, update_time = ? WHERE id = ?"));
    query.addBindValue(salt);
    query.addBindValue(digest(password, salt));
    query.addBindValue(now());
    query.addBindValue(userId);
    // numRowsAffected must be 1: an id that matches no row rolls back instead of spending the
    // code.
    if (!query.exec() || query.numRowsAffected() != 1 || !spendCode(target) || !db.commit()) {
        db.rollback();
        return false;
    }
    return true;
}

bool VelLocalAccountStore::issueCode(const QString &target, int digits)
{
    // Six digits give a limit of 1000000, and any other count gives 10000. arg pads with zeros to
    // digits places, so 42 with 4 digits becomes 0042.
    const quint32 limit = digits == 6 ? 1000000 : 10000;
    const QString code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(limit), digits, 10, QLatin1Char('0'));
    QSqlQuery query(m_database->db());
    // used is set to 0 and issued_at to the current time in epoch seconds, the unit that checkCode
    // compares in.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO codes (target, code, issued_at, used) VALUES (?, ?, ?, 0)"));
    query.addBindValue(target);
    query.addBindValue(code);
    query.addBindValue(QDateTime::currentSecsSinceEpoch());
    if (!query.exec()) {
        VelLocalRequestLog::line(QStringLiteral("verification code for %1 not stored; none was sent").arg(target));
        return false;
    }
    m_codesIssued[target].append(QDateTime::currentSecsSinceEpoch());
    VelLocalRequestLog::line(QStringLiteral("verification code for %1: %2 (valid 5 minutes)").arg(target, code));
    return true;
}

bool VelLocalAccountStore::checkCode(const QString &target, const QString &code)
{
    QSqlQuery query(m_database->db());
    query.prepare(QStringLiteral("SELECT code, issued_at, used, attempts FROM codes WHERE target = ?"));
    query.addBindValue(target);
    if (!query.exec() || !query.next())
        return false;
    // A code is fresh while no more than kCodeLifetimeSeconds have passed since it was issued; the
    // boundary second still counts as fresh.
    const bool fresh = QDateTime::currentSecsSinceEpoch() - query.value(1).toLongLong() <= kCodeLifetimeSeconds;
    // Alive means unused, under kMaxCodeAttempts and fresh, and a match needs all three.
    const bool alive = query.value(2).toInt() == 0 && query.value(3).toInt() < kMaxCodeAttempts && fresh;
    // An empty code never matches.
    if (alive && !code.isEmpty() && query.value(0).toString() == code)
        return true;
    // Only a live code counts attempts, so attempts stop rising once a code has expired, been used
    // or reached the limit.
    if (alive) {
        // A wrong guess counts against the code: after kMaxCodeAttempts it is dead.
        QSqlQuery count(m_database->db());
        count.prepare(QStringLiteral("UPDATE codes SET attempts = attempts + 1 WHERE target = ?"));
        count.addBindValue(target);
        count.exec();
    }
    return false;
}

bool VelLocalAccountStore::mayIssueCode(const QString &target)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Forget targets that have had no code for a minute, so the table stays small.
    for (auto it = m_codesIssued.begin(); it != m_codesIssued.end();) {
        // Each list holds issue times in the order they were added, so dropping from the front
        // stops at the first time under 60 s old. With sends at 100 and 130 and now at 165, the
        // send at 100 goes and one remains.
        while (!it->isEmpty() && now - it->first() >= 60)
            it->removeFirst();
        it = it->isEmpty() ? m_codesIssued.erase(it) : std::next(it);
    }
    // value on a missing key gives an empty list, so a new target counts 0.
    const qsizetype issued = m_codesIssued.value(target).size();
    // Once kMaxCodesPerMinute codes have been sent within the minute, the next request is refused.
    if (issued >= kMaxCodesPerMinute) {
        VelLocalRequestLog::line(
            QStringLiteral("verification code for %1 refused: %2 were sent this minute").arg(target).arg(issued));
        return false;
    }
    return true;
}

bool VelLocalAccountStore::spendCode(const QString &target)
{
    QSqlQuery use(m_database->db());
    // Marks every row for the target, but counts as spent only when exactly one row changed.
    use.prepare(QStringLiteral("UPDATE codes SET used = 1 WHERE target = ?"));
    use.addBindValue(target);
    return use.exec() && use.numRowsAffected() == 1;
}

// Gives the stored code for a target as JSON, or an empty object when there is none or the query
// fails.
QJsonObject VelLocalAccountStore::lastCode(const QString &target) const
{
    QSqlQuery query(m_database->db());
    query.prepare(QStringLiteral("SELECT code, issued_at, used FROM codes WHERE target = ?"));
    query.addBindValue(target);
    if (!query.exec() || !query.next())
        return {};
    return QJsonObject{{QStringLiteral("target"), target},
                       {QStringLiteral("code"), query.value(0).toString()},
                       {QStringLiteral("issuedAt"), query.value(1).toLongLong()},
                       {QStringLiteral("used"), query.value(2).toInt() != 0}};
}

// PBKDF2 with HMAC-SHA256, kPbkdf2Iterations rounds and a 32-byte key. The raw result is compared
// byte for byte with the stored hash.
QByteArray VelLocalAccountStore::digest(const QString &password, const QByteArray &salt)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              kPbkdf2Iterations, 32);
}

QJsonObject VelLocalAccountStore::userJson(const User &user)
{
    // name prefers the phone and account prefers the e-mail, so an account with both shows
    // different values in the two fields.
    const QString name = user.phone.isEmpty() ? user.email : user.phone;
    // Fields the store does not keep are sent as fixed empty strings or zeros.
    return QJsonObject{
        {QStringLiteral("id"), user.id},
        {QStringLiteral("age"), QString()},
        {QStringLiteral("create_time"), user.createTime},
        {QStringLiteral("imei"), QString()},
        {QStringLiteral("imsi"), QString()},
        {QStringLiteral("name"), name},
        // The password is never sent back; the service does not have it.
        {QStringLiteral("password"), QString()},
        {QStringLiteral("phone"), user.phone},
        {QStringLiteral("account"), user.email.isEmpty() ? user.phone : user.email},
        {QStringLiteral("pic"), QString()},
        {QStringLiteral("sex"), 0},
        {QStringLiteral("status"), QStringLiteral("1")},
        {QStringLiteral("update_time"), user.updateTime},
        {QStringLiteral("nick_name"), user.nickName},
        {QStringLiteral("address"), QString()},
        {QStringLiteral("serviceType"), 0},
        {QStringLiteral("asrServiceTime"), QString()},
        {QStringLiteral("svipServiceTime"), QString()},
    };
}
