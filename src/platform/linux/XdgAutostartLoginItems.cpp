/*
 * Keeps login items as desktop entries in the XDG autostart directory. An entry belongs to a
 * program when the unquoted first word of its Exec= line names the same canonical file as the
 * program path; contains and remove both find entries this way. insert writes a new entry under a
 * free file name with the program's quoted canonical path, which firstExecWord reads back
 * unchanged.
 */
#include "XdgAutostartLoginItems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

std::unique_ptr<LoginItems> LoginItems::create()
{
    // An empty directory means the default one, resolved from the environment at each call.
    return std::make_unique<XdgAutostartLoginItems>();
}

XdgAutostartLoginItems::XdgAutostartLoginItems(const QString &autostartDir)
    : m_dir(autostartDir)
{
}

QString XdgAutostartLoginItems::autostartDir() const
{
    if (!m_dir.isEmpty())
        return m_dir;
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and ~/.config is used instead.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

namespace {

QString canonical(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // A path that does not exist has no canonical form, so its cleaned form is compared instead.
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

// Unquotes the first argument of an Exec= value (desktop entry rules: double
// quotes with backslash escapes).
QString firstExecWord(const QString &exec)
{
    QString word;
    bool quoted = false;
    // Example: `"/opt/my app/run" --min` gives /opt/my app/run; leading spaces are skipped, the
    // word ends at the first unquoted space, and outside quotes a backslash is kept as written.
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                word += exec.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c.isSpace()) {
            if (!word.isEmpty())
                break;
        } else {
            word += c;
        }
    }
    return word;
}

QString quoteExecWord(const QString &word)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : word) {
        // These four are escaped inside the quotes: /a$b becomes "/a\$b", which firstExecWord
        // turns back into /a$b.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

} // namespace

QString XdgAutostartLoginItems::programOfEntry(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    bool inMainGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // Only the first Exec= of the [Desktop Entry] group counts; Exec lines in other groups are
        // skipped.
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inMainGroup && line.startsWith(QLatin1String("Exec=")))
            return firstExecWord(line.mid(5));
    }
    return QString();
}

QStringList XdgAutostartLoginItems::entriesFor(const QString &programPath) const
{
    const QString wanted = canonical(programPath);
    QStringList matches;
    const QDir dir(autostartDir());
    const auto entries = dir.entryInfoList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString program = programOfEntry(entry.absoluteFilePath());
        // Entries without a readable Exec never match; every matching entry is returned, in
        // file-name order.
        if (!program.isEmpty() && canonical(program) == wanted)
            matches << entry.absoluteFilePath();
    }
    return matches;
}

bool XdgAutostartLoginItems::contains(const QString &programPath) const
{
    return !entriesFor(programPath).isEmpty();
}

bool XdgAutostartLoginItems::insert(const QString &programPath)
{
    const QString dirPath = autostartDir();
    if (!QDir().mkpath(dirPath))
        return false;
    // Never overwrite somebody else's entry that happens to share our name.
    QString path = dirPath + QStringLiteral("/travik-vazade.desktop");
    // Takes the first free name: the base name, then -2, -3 and so on.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dirPath + QStringLiteral("/travik-vazade-%1.desktop").arg(n);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Travik Vazade\n"
        << "Exec=" << quoteExecWord(canonical(programPath)) << "\n"
        << "Icon=travik-vazade\n"
        << "X-GNOME-Autostart-enabled=true\n"
        << "NoDisplay=false\n";
    out.flush();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial entry.
    return file.commit();
}

bool XdgAutostartLoginItems::remove(const QString &programPath)
{
    // Switched off only when no entry of ours is left: one that could not be
    // removed would start the app at the next login all the same.
    const QStringList entries = entriesFor(programPath);
    bool allRemoved = !entries.isEmpty();
    for (const QString &entry : entries)
        allRemoved = QFile::remove(entry) && allRemoved;
    return allRemoved;
}
