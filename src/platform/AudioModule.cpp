/*
 * Finds the audio library once, keeps its three entry points for the rest of the process, and
 * backs the AudioModule functions with them. When loading failed, they give an input whose start()
 * fails, an empty name or an empty list. The first call does the search under a mutex; later calls
 * return the stored result.
 */
#include "AudioModule.h"

#include "util/VelLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QMutex>

namespace {

// Either all three pointers are set or none; all null means the module is unavailable.
struct Module {
    VelCreateAudioInputFunction createInput = nullptr;
    VelAudioInputNamesFunction inputNames = nullptr;
    VelDefaultAudioInputNameFunction defaultInputName = nullptr;
};

// A plain function, so it can be handed to the module as a VelAudioLogFunction pointer.
void logFromModule(const QString &message)
{
    velLog(message);
}

// Installed beside the app under <libdir>/travik-vazade; a build tree keeps it
// next to the app's binary or at the path it was built to.
QStringList candidatePaths()
{
    QStringList paths;
    const QString fileName = QStringLiteral(VEL_AUDIO_MODULE_FILE_NAME);
    // The app's directory is only known once a QCoreApplication exists; without one, only the
    // build path is tried.
    if (QCoreApplication::instance()) {
        const QDir appDir(QCoreApplication::applicationDirPath());
        paths << appDir.filePath(QStringLiteral(VEL_AUDIO_MODULE_RELATIVE_DIR "/") + fileName)
              << appDir.filePath(fileName);
    }
    paths << QStringLiteral(VEL_AUDIO_MODULE_BUILD_PATH);
    return paths;
}

const Module &module()
{
    static QMutex mutex;
    static bool tried = false;
    static Module loaded;
    QMutexLocker lock(&mutex);
    if (tried)
        return loaded;
    // Set before searching, so a failed search is never repeated and its reason is logged once.
    tried = true;
    QStringList errors;
    for (const QString &path : candidatePaths()) {
        if (!QFile::exists(path))
            continue;
        // A QLibrary going out of scope does not unload the library, so the resolved pointers stay
        // valid.
        QLibrary library(path);
        if (!library.load()) {
            errors << library.errorString();
            continue;
        }
        Module found;
        found.createInput
            = reinterpret_cast<VelCreateAudioInputFunction>(library.resolve("velCreateAudioInput"));
        found.inputNames
            = reinterpret_cast<VelAudioInputNamesFunction>(library.resolve("velAudioInputNames"));
        found.defaultInputName
            = reinterpret_cast<VelDefaultAudioInputNameFunction>(library.resolve("velDefaultAudioInputName"));
        // A library lacking any of the three exports is unloaded, and the next path is tried.
        if (found.createInput && found.inputNames && found.defaultInputName) {
            loaded = found;
            return loaded;
        }
        errors << QStringLiteral("%1: %2").arg(path, library.errorString());
        library.unload();
    }
    // No errors means that none of the candidate files existed.
    if (errors.isEmpty())
        errors << QStringLiteral("%1 not found").arg(QStringLiteral(VEL_AUDIO_MODULE_FILE_NAME));
    velLog(QStringLiteral("音频模块无法加载，麦克风不可用：%1").arg(errors.join(QStringLiteral("; "))));
    return loaded;
}

// Stands in for the microphone when the module is missing.
class MissingAudioInput : public AudioInput
{
public:
    bool start(BufferHandler) override { return false; }
    void stop() override { }
};

} // namespace

namespace AudioModule {

std::unique_ptr<AudioInput> createInput()
{
    // The unique_ptr takes ownership of the input the module allocates.
    if (const auto create = module().createInput)
        return std::unique_ptr<AudioInput>(create(&logFromModule));
    return std::make_unique<MissingAudioInput>();
}

QString defaultInputName()
{
    const auto name = module().defaultInputName;
    return name ? name() : QString();
}

QStringList inputNames()
{
    const auto names = module().inputNames;
    return names ? names() : QStringList();
}

} // namespace AudioModule
