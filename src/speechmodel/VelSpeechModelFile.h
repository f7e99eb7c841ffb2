#pragma once

#include <QString>
#include <QStringList>

// What a file on disk is as a speech model: whether it can be used, and if so
// its size class and languages. Reads the header only.
class VelSpeechModelFile
{
public:
    enum class Problem { None, Missing, Unreadable, NotAModel, Truncated, UnknownShape };

    Problem problem = Problem::Missing;
    QString problemText; // one English sentence; empty when there is no problem
    QString path;
    qint64 bytes = 0;
    QString size; // "tiny", "base", "small", "medium", "large" or "custom"
    bool multilingual = false;

    bool ok() const { return problem == Problem::None; }
    // {"zh", "en"} for a multilingual model, {"en"} for an English one.
    QStringList languages() const;

    static VelSpeechModelFile inspect(const QString &path);
};
