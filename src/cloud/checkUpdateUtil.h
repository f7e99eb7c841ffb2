#pragma once

#include <QString>

#include <functional>

// The update checker: asks the update service for the newest version, shows
// the update window when there is one the user wants to hear about, and
// carries the "mandatory update" flag that the mouse report manager reads
// before it delivers a key event.
class checkUpdateUtil
{
public:
    static checkUpdateUtil &sharedcheckUpdateUtil();
    virtual ~checkUpdateUtil() = default;

    // One check; the block gets YES when a newer version exists, NO when not
    // or when the query failed (a reply with a negative "code" calls nothing).
    void checkVersionCallback(std::function<void(bool hasNewVersion)> callback);

    // Shows the update window (through the installed presenter) with the
    // texts of the latest check.
    void showCheckUpdateWindow();
    // "此版本不提示": remember this version and close the window.
    void noUpdateAction();
    // "前往更新": open the download page; only web addresses are opened.
    void gotoUpdateAction();

    QString version() const { return m_version; }
    QString url() const { return m_url; }
    QString message() const { return m_message; }

    // Persisted under "NoRemindVersionKey" on every call.
    QString NoRemindVersion() const { return m_NoRemindVersion; }
    void setNoRemindVersion(const QString &version);

    // Not persisted: holds until a later check with a newer version sets it again.
    bool mustToUpdate() const { return m_mustToUpdate; }
    void setMustToUpdate(bool must) { m_mustToUpdate = must; }

    // The update window lives with the widgets; they install how it is shown
    // and closed. Without a presenter the window is only logged.
    struct WindowPresenter {
        std::function<void(checkUpdateUtil &)> show;
        std::function<void()> close;
    };
    static void setWindowPresenter(WindowPresenter presenter);

    // True for the addresses "前往更新" may open: http and https with a host.
    static bool isOpenableUpdateURL(const QString &url);

protected:
    checkUpdateUtil() = default;

private:
    void handleReply(bool success, const QVariant &result);

    QString m_version;
    QString m_url;
    QString m_message;
    QString m_NoRemindVersion;
    bool m_mustToUpdate = false;
    std::function<void(bool)> m_getNewVersionCallback;
};
