#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct whisper_context;

// One loaded Whisper model. Jobs hold it while they decode, so a model the
// user replaced stays in memory only until its last decode ends.
struct VelLocalWhisperModel {
    QString path;
    QStringList languages;  // {"zh", "en"} or {"en"}
    whisper_context *context = nullptr;
    ~VelLocalWhisperModel();
};

// What a session asks of the decoders: the audio of one utterance.
struct VelLocalWhisperJob {
    enum class Kind { Partial, Sentence };
    Kind kind = Kind::Sentence;
    QString modelPath;           // from the session's Choice
    bool loadOnly = false;       // load the model, decode nothing
    std::vector<float> samples;  // 16 kHz mono, -1..1
    QString language;            // "zh" or "en"
    bool translate = false;      // into English
    QString prompt;              // words that condition the decoder
    // Told on the main thread with the text and how long the decode took, or
    // why there is none; not called when the session went meanwhile.
    std::function<void(const QString &text, qint64 decodeMs, const QString &error)> done;
    // Set on the main thread when the session goes; also names the session.
    std::shared_ptr<std::atomic<bool>> cancelled;
};

// The Whisper recognizer the speech sessions share: one copy of the model in
// memory and at most two decodes at once (one per core), each on a thread of its
// own with `threads` threads of computation. A sentence (the text a session
// keeps) always goes before a partial (the text shown while the user speaks),
// and a session has at most one partial waiting or running, so a machine that
// falls behind shows fewer partials, never later sentences.
//
// Which model: the file named on the command line, or else the one the user
// chose in the app (its path in the file "selected" of the app's models
// folder), looked at again at the start of every session, so that a new
// choice takes effect at the next session without a restart.
class VelLocalWhisperRecognizer : public QObject
{
    Q_OBJECT
public:
    explicit VelLocalWhisperRecognizer(QObject *parent = nullptr);
    ~VelLocalWhisperRecognizer() override;  // waits for the decoders: only at exit

    // The app's models folder and the file there that names the user's choice.
    static QString modelsDir();
    static QString choiceFile();

    void setFixedModel(const QString &path) { m_fixedPath = path; }
    void setThreads(int threads);

    // The model a new session uses, checked (cheaply: its header and the
    // layout of its tensors) but not loaded; empty when there is none or it
    // is unusable, which is logged once per file and problem.
    struct Choice {
        QString path;
        QStringList languages;
        QString problem;  // why there is no usable model, for logs
    };
    Choice currentChoice();
    // Loads the chosen model in the background, so the first session does
    // not wait for it.
    void warmUp();

    void submit(VelLocalWhisperJob job);

private:
    struct Worker;
    void work(Worker *worker);
    std::shared_ptr<VelLocalWhisperModel> modelFor(const QString &path, QString *error);
    QString decode(Worker *worker, const VelLocalWhisperJob &job, const std::shared_ptr<VelLocalWhisperModel> &model,
                   QString *error);
    void startWorkers();

    QString m_fixedPath;
    int m_threads = 1;
    int m_maxDecoders = 1;
    QString m_loggedProblem;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<VelLocalWhisperJob> m_sentences;
    std::deque<VelLocalWhisperJob> m_partials;
    bool m_stopping = false;
    std::vector<std::unique_ptr<Worker>> m_workers;

    std::mutex m_modelMutex;  // loading is serialized: one model in memory at a time
    std::weak_ptr<VelLocalWhisperModel> m_model;
    std::shared_ptr<VelLocalWhisperModel> m_warm;  // kept loaded between sessions
    QString m_modelKey;  // path, size and time of the loaded file
};
