#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Opens what a spoken command or a web search names: a URL (http:// is added
// when the text has no scheme) or a file or folder the user stored under the
// text as key. Answers whether the desktop opened it.
class VelCmdService
{
public:
    using Opener = std::function<bool(const QUrl &url)>;

    static VelCmdService &sharedVelCmdService();

    bool openFileWithCmdPath(const QString &path, const QString &cmdType);
    // The URL an address string stands for: http:// added without a scheme,
    // what a URL may not hold percent-encoded.
    static QUrl urlForCmdPath(const QString &path);

    // Tests record the opened URLs instead of starting a browser.
    void setOpener(Opener opener) { m_opener = std::move(opener); }

private:
    VelCmdService() = default;
    bool open(const QUrl &url);

    Opener m_opener;
};
