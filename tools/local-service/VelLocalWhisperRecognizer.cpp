#include "VelLocalWhisperRecognizer.h"

#include "VelLocalRequestLog.h"
#include "VelSpeechModelFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <ggml-backend.h>
#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <malloc.h>

namespace {

// whisper.cpp reports every step of a load; only its errors reach the log.
void whisperLog(enum ggml_log_level level, const char *text, void *)
{
    if (level == GGML_LOG_LEVEL_ERROR)
        VelLocalRequestLog::line(QStringLiteral("whisper: %1").arg(QString::fromUtf8(text).trimmed()));
}

// What the model says when it hears no words: "[BLANK_AUDIO]", "(music)",
// "（笑）" and their like, never text the user said.
QString withoutNoiseMarks(QString text)
{
    static const QRegularExpression marks(QStringLiteral(R"([\[\(（【][^\]\)）】]{0,40}[\]\)）】])"));
    text.remove(marks);
    return text.simplified();
}

// Mandarin text keeps Chinese punctuation: the model sometimes gives ASCII
// marks after Chinese characters.
QString withChinesePunctuation(const QString &text)
{
    static const QHash<QChar, QChar> marks{{u',', u'，'}, {u'.', u'。'}, {u'?', u'？'}, {u'!', u'！'},
                                           {u':', u'：'}, {u';', u'；'}};
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool afterHan = i > 0 && text.at(i - 1).script() == QChar::Script_Han;
        const bool beforeAscii = i + 1 < text.size() && text.at(i + 1).isLetterOrNumber() && text.at(i + 1).unicode() < 0x80;
        if (afterHan && !beforeAscii && marks.contains(c)) {
            out += marks.value(c);
            // The full-width mark carries its own space.
            if (i + 1 < text.size() && text.at(i + 1) == u' ')
                ++i;
            continue;
        }
        // No spaces between Chinese characters.
        if (c == u' ' && afterHan && i + 1 < text.size() && text.at(i + 1).script() == QChar::Script_Han)
            continue;
        out += c;
    }
    return out;
}

}  // namespace

struct VelLocalWhisperRecognizer::Worker {
    std::thread thread;
    std::shared_ptr<VelLocalWhisperModel> stateModel;  // the model `state` belongs to
    whisper_state *state = nullptr;
};

VelLocalWhisperModel::~VelLocalWhisperModel()
{
    if (context)
        whisper_free(context);
    // A model is tens to hundreds of megabytes: give them back to the system.
    malloc_trim(0);
}

VelLocalWhisperRecognizer::VelLocalWhisperRecognizer(QObject *parent)
    : QObject(parent)
{
    whisper_log_set(whisperLog, nullptr);
    // A distribution's ggml keeps its CPU code in loadable modules, one per
    // instruction set (Debian 14): without loading them there is no device
    // to decode on, and the first model aborts the process. Linked in
    // statically, they are there already and this finds nothing more.
    static const bool backendsLoaded = [] {
        ggml_backend_load_all();
        return true;
    }();
    Q_UNUSED(backendsLoaded);
    setThreads(1);
}

VelLocalWhisperRecognizer::~VelLocalWhisperRecognizer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto *queue : {&m_sentences, &m_partials})
            for (auto &job : *queue)
                *job.cancelled = true;
    }
    m_wake.notify_all();
    for (auto &worker : m_workers) {
        if (worker->thread.joinable())
            worker->thread.join();
        if (worker->state)
            whisper_free_state(worker->state);
    }
}

QString VelLocalWhisperRecognizer::modelsDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("travik-vazade/models"));
}

QString VelLocalWhisperRecognizer::choiceFile()
{
    return QDir(modelsDir()).filePath(QStringLiteral("selected"));
}

void VelLocalWhisperRecognizer::setThreads(int threads)
{
    m_threads = std::max(1, threads);
    // As many decodes at once as the cores carry, two at most: each holds a
    // decoder state of its own (tens of megabytes), and a third would only
    // slow the other two down.
    m_maxDecoders = std::clamp(QThread::idealThreadCount() / m_threads, 1, 2);
}

VelLocalWhisperRecognizer::Choice VelLocalWhisperRecognizer::currentChoice()
{
    Choice choice;
    QString path = m_fixedPath;
    if (path.isEmpty()) {
        QFile file(choiceFile());
        if (file.exists() && file.size() < 64 * 1024 && file.open(QIODevice::ReadOnly))
            path = QString::fromUtf8(file.readAll()).section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    if (path.isEmpty()) {
        choice.problem = QStringLiteral("no speech model is chosen");
        return choice;
    }
    const VelSpeechModelFile file = VelSpeechModelFile::inspect(path);
    if (!file.ok()) {
        choice.problem = QStringLiteral("the speech model %1 %2").arg(path, file.problemText);
        if (choice.problem != m_loggedProblem) {
            m_loggedProblem = choice.problem;
            VelLocalRequestLog::line(choice.problem + QStringLiteral("; English is recognized with pocketsphinx"));
        }
        return choice;
    }
    m_loggedProblem.clear();
    choice.path = path;
    choice.languages = file.languages();
    return choice;
}

void VelLocalWhisperRecognizer::warmUp()
{
    const Choice choice = currentChoice();
    if (choice.path.isEmpty())
        return;
    VelLocalWhisperJob job;
    job.kind = VelLocalWhisperJob::Kind::Partial;
    job.modelPath = choice.path;
    job.loadOnly = true;
    job.cancelled = std::make_shared<std::atomic<bool>>(false);
    submit(std::move(job));
}

void VelLocalWhisperRecognizer::startWorkers()
{
    while (int(m_workers.size()) < m_maxDecoders) {
        auto worker = std::make_unique<Worker>();
        Worker *raw = worker.get();
        worker->thread = std::thread([this, raw] { work(raw); });
        m_workers.push_back(std::move(worker));
    }
}

void VelLocalWhisperRecognizer::submit(VelLocalWhisperJob job)
{
    {
        std::lock_guard lock(m_mutex);
        startWorkers();
        if (job.kind == VelLocalWhisperJob::Kind::Partial) {
            m_partials.push_back(std::move(job));
        } else {
            m_sentences.push_back(std::move(job));
        }
    }
    m_wake.notify_one();
}

std::shared_ptr<VelLocalWhisperModel> VelLocalWhisperRecognizer::modelFor(const QString &path, QString *error)
{
    std::lock_guard lock(m_modelMutex);
    const QFileInfo info(path);
    const QString key = QStringLiteral("%1|%2|%3")
                            .arg(info.absoluteFilePath())
                            .arg(info.size())
                            .arg(info.lastModified().toMSecsSinceEpoch());
    if (auto model = m_model.lock(); model && key == m_modelKey)
        return model;
    // One model in memory: the old one goes before the new one loads (jobs
    // still decoding with it keep it until they end).
    m_warm.reset();
    QElapsedTimer timer;
    timer.start();
    auto model = std::make_shared<VelLocalWhisperModel>();
    model->path = path;
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    model->context = whisper_init_from_file_with_params_no_state(QFile::encodeName(path).constData(), params);
    if (!model->context) {
        *error = QStringLiteral("the speech model %1 could not be loaded").arg(path);
        VelLocalRequestLog::line(*error);
        return {};
    }
    model->languages = whisper_is_multilingual(model->context) ? QStringList{QStringLiteral("zh"), QStringLiteral("en")}
                                                               : QStringList{QStringLiteral("en")};
    VelLocalRequestLog::line(QStringLiteral("speech: loaded the Whisper model %1 in %2 ms (%3)")
                                 .arg(path)
                                 .arg(timer.elapsed())
                                 .arg(model->languages.join(QLatin1Char(','))));
    m_model = model;
    m_warm = model;
    m_modelKey = key;
    return model;
}

void VelLocalWhisperRecognizer::work(Worker *worker)
{
    for (;;) {
        VelLocalWhisperJob job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_sentences.empty() || !m_partials.empty(); });
            if (m_stopping)
                return;
            auto &queue = !m_sentences.empty() ? m_sentences : m_partials;
            job = std::move(queue.front());
            queue.pop_front();
        }
        QString text;
        QString error;
        qint64 decodeMs = 0;
        if (!*job.cancelled) {
            QElapsedTimer timer;
            timer.start();
            // whisper.cpp throws on some damaged models (a missing token,
            // say): that fails the session, never the service.
            try {
                const auto model = modelFor(job.modelPath, &error);
                if (model && !job.loadOnly)
                    text = decode(worker, job, model, &error);
            } catch (const std::exception &e) {
                error = QStringLiteral("the speech model %1 failed: %2").arg(job.modelPath, QString::fromLocal8Bit(e.what()));
                VelLocalRequestLog::line(error);
            }
            decodeMs = timer.elapsed();
        }
        if (job.done && !*job.cancelled) {
            auto cancelled = job.cancelled;
            auto done = std::move(job.done);
            QMetaObject::invokeMethod(
                this,
                [cancelled, done = std::move(done), text, decodeMs, error] {
                    if (!*cancelled)
                        done(text, decodeMs, error);
                },
                Qt::QueuedConnection);
        }
    }
}

QString VelLocalWhisperRecognizer::decode(Worker *worker, const VelLocalWhisperJob &job,
                                          const std::shared_ptr<VelLocalWhisperModel> &model, QString *error)
{
    if (worker->stateModel != model) {
        if (worker->state)
            whisper_free_state(worker->state);
        worker->state = whisper_init_state(model->context);
        worker->stateModel = worker->state ? model : nullptr;
        if (!worker->state) {
            *error = QStringLiteral("the speech recognizer has no memory for a decoder");
            return {};
        }
    }
    // Shorter than a second of audio is padded with silence: the model does
    // not decode less.
    std::vector<float> samples = job.samples;
    if (samples.size() < 16000)
        samples.resize(16000, 0.0f);
    const double seconds = double(samples.size()) / 16000.0;

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = m_threads;
    params.no_context = true;
    params.single_segment = true;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;
    params.suppress_nst = true;
    // No second tries at higher temperatures: each doubles a decode, and a
    // final must come within half a second of the end of speech.
    params.temperature_inc = 0.0f;
    // The encoder attends only to the audio there is (50 positions a
    // second, and a second to spare), not to a whole 30 s window.
    params.audio_ctx = std::min(1500, int(std::ceil(seconds * 50.0)) + 50);
    // Speech is at most a few words a second; more tokens than that is the
    // decoder repeating itself.
    params.max_tokens = 16 + int(seconds * 12.0);
    const QByteArray language = job.language.toLatin1();
    params.language = language.constData();
    params.translate = job.translate;
    const QByteArray prompt = job.prompt.toUtf8();
    params.initial_prompt = prompt.isEmpty() ? nullptr : prompt.constData();
    params.abort_callback = [](void *data) { return static_cast<std::atomic<bool> *>(data)->load(); };
    params.abort_callback_user_data = job.cancelled.get();

    if (whisper_full_with_state(model->context, worker->state, params, samples.data(), int(samples.size())) != 0) {
        // A cut-short decode is a session that went; anything else fails it.
        if (!*job.cancelled)
            *error = QStringLiteral("the speech model %1 could not decode the audio").arg(model->path);
        return {};
    }
    QString text;
    const int segments = whisper_full_n_segments_from_state(worker->state);
    for (int i = 0; i < segments; ++i)
        text += QString::fromUtf8(whisper_full_get_segment_text_from_state(worker->state, i));
    text = withoutNoiseMarks(text);
    if (job.language == QLatin1String("zh") && !job.translate)
        text = withChinesePunctuation(text);
    return text;
}
