#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

// The last texts that voice typing, translation and search produced, with
// when, what kind and what became of them, so that a text the desktop did not
// take is never gone. Kept in the settings folder (one JSON object a line,
// mode 0600, replaced atomically on each change), newest first. A damaged line
// costs that entry only. The switch in the settings turns it off, and off
// means nothing is kept: the file is deleted with the list.
class VelTextHistory : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Typing, Translation, Search };
    enum class Outcome {
        Pasted, // the focused window took it
        OnClipboard, // left on the clipboard for the user to paste
        Failed, // neither pasted nor on the clipboard
        Opened, // a search or command was opened
        NotOpened, // the search or command could not be opened
        Sent, // on the clipboard and the paste key typed, where the desktop cannot tell whether it landed
    };
    struct Entry {
        QDateTime time;
        Kind kind = Kind::Typing;
        Outcome outcome = Outcome::Pasted;
        QString text;
    };

    static constexpr int kMaxEntries = 50;
    // Longer texts are cut (at a character boundary) to this many UTF-8 bytes.
    static constexpr qsizetype kMaxTextBytes = 64 * 1024;
    // The settings key of the switch (bool, on when absent).
    static inline const char *kEnabledKey = "textHistoryEnabledKey";

    // The history in the settings folder, loaded on first use.
    static VelTextHistory &sharedVelTextHistory();
    // A history kept in this file (tests).
    explicit VelTextHistory(const QString &filePath, QObject *parent = nullptr);

    QString filePath() const { return m_filePath; }
    bool isEnabled() const;
    // Off deletes the list and its file at once.
    void setEnabled(bool on);

    // Newest first.
    const QList<Entry> &entries() const { return m_entries; }
    // Keeps a text (when the history is on and the text is not empty).
    void add(Kind kind, Outcome outcome, const QString &text, const QDateTime &time = QDateTime());
    void remove(int index);
    void clear();
    // Reads the file again (another run may have written it).
    void reload();

    static QString kindName(Kind kind);
    static QString outcomeName(Outcome outcome);
    // The localization key of an outcome, as the panel and the tray show it.
    static QString outcomeTitleKey(Outcome outcome);
    static QString cutText(const QString &text);
    // {"enabled", "count", "entries": [{"time", "kind", "outcome", "text"}…]}
    QJsonObject state() const;

signals:
    void changed();

private:
    void load();
    bool save();

    QString m_filePath;
    QList<Entry> m_entries;
};
