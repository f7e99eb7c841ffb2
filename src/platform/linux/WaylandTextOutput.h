#pragma once

#include "platform/TextOutput.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <deque>
#include <memory>

class QTimer;
class WaylandClient;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct ext_data_control_device_v1;
struct ext_data_control_source_v1;

// Text output of a Wayland session, on the app's own compositor connection:
// the clipboard is set through data-control (no window and no focus needed;
// the app serves the text for as long as it owns the selection), then the
// paste keystroke is typed on the app's one virtual keyboard: Ctrl+V, or
// Ctrl+Shift+V when the compositor names a terminal as the focused window.
//
// The paste counts as made only when the focused window reads the clipboard
// after the keystroke. Clipboard managers (cliphist, clipman, Klipper) read
// every new selection by themselves, a moment after it is set: the key waits
// for those reads (learnt per run, bounded), so that they cannot pass for the
// focused window's. Pastes are answered through pasteThen, one after the
// other in the order they came; the main thread never waits for the
// compositor.
//
// With "restoreClipboardKey" on, every format of the clipboard the user had
// is taken before the paste and put back once the focused window has read the
// text, and only while the app still owns the selection; the text then
// carries the hint that clipboard managers honour to keep it out of their
// history.
class WaylandTextOutput : public QObject, public TextOutput
{
    Q_OBJECT
public:
    // How long the focused window may take to read the clipboard after the
    // keystroke before the paste counts as not made.
    static constexpr int kReadTimeoutMs = 500;
    // How long the compositor may take to confirm the new selection.
    static constexpr int kSelectionTimeoutMs = 1000;
    // How long the key waits, now and then, to learn whether the desktop
    // reads each new clipboard by itself, and how often it looks again.
    static constexpr int kProbeMs = 120;
    static constexpr int kProbeEveryMs = 60000;
    // How long the key waits for the reads of the desktop's own readers once
    // they are known.
    static constexpr int kReadersWaitMs = 150;
    // How long the focused window's reads must have stopped before the
    // user's clipboard is put back, and how long after the confirming read it
    // is put back at the latest (a reader that never stops cannot hold it).
    static constexpr int kRestoreQuietMs = 200;
    static constexpr int kRestoreLatestMs = 1000;
    // How long, and how much, the user's clipboard may take to be read.
    static constexpr int kSnapshotTimeoutMs = 500;
    static constexpr qint64 kSnapshotMaxBytes = 64 * 1024 * 1024;
    // How long pastes wait for the compositor to be back after the
    // connection broke before they fail.
    static constexpr int kReconnectWaitMs = 5000;

    explicit WaylandTextOutput(WaylandClient *client);
    ~WaylandTextOutput() override;
    // Starts the paste; its outcome is known only later: ClipboardOnly (or
    // Failed at once). Callers that report the paste use pasteThen().
    Result paste(const QString &text) override;
    void pasteThen(const QString &text, Done done) override;

    // Whether the focused window is a terminal by its app id (lower case
    // compare against the terminal list and the user's own).
    static bool isTerminal(const QString &appId);

    // Reads of the current selection served so far.
    int readsServed() const { return m_reads; }
    // How many of the desktop's own readers take each new selection, as
    // learnt so far.
    int desktopReaders() const { return m_desktopReaders; }

    struct Offer;
    // One format of a clipboard: its MIME type and bytes.
    using Formats = QList<QPair<QByteArray, QByteArray>>;

private:
    struct Job {
        QString text;
        Done done;
        bool clipboardOnly = false; // asked for while the compositor was away
    };
    enum class Phase { Idle, Snapshot, Selecting, Holding, Reading };

    void next();
    void bindDevice();
    // The source, the clipboard's offer and the device, let go of.
    void dropDevice();
    void connectionLost();
    void connectionBack();
    void takeSnapshot();
    void snapshotTaken(Formats formats, bool complete);
    void setSelection();
    void selectionHandled(quint64 generation);
    void holdDone();
    void typeKey();
    void finish(Result result);
    void restoreLater();
    void restore();

    bool offerSource(const Formats &formats);
    void dropSource();
    void serve(const QByteArray &mime, int fd);
    void sourceCancelled();
    void selectionOffered(Offer *offer);

    WaylandClient *m_client;
    zwlr_data_control_device_v1 *m_wlrDevice = nullptr;
    zwlr_data_control_source_v1 *m_wlrSource = nullptr;
    ext_data_control_device_v1 *m_extDevice = nullptr;
    ext_data_control_source_v1 *m_extSource = nullptr;
    Offer *m_selectionOffer = nullptr; // the device's current offer (the formats of the clipboard)

    // What the app's source serves, by MIME type.
    Formats m_served;
    quint64 m_generation = 0;
    int m_reads = 0;

    std::deque<Job> m_jobs; // waiting, in order; the front one runs
    Phase m_phase = Phase::Idle;
    int m_readsAtSet = 0;
    int m_readsBefore = 0;
    bool m_probing = false;
    int m_desktopReaders = 0;
    QElapsedTimer m_lastProbe;
    QTimer *m_timer = nullptr; // the phase's time limit
    QTimer *m_restoreTimer = nullptr;
    QTimer *m_reconnectTimer = nullptr;
    bool m_disconnected = false;
    QString m_terminalKey;

    // The clipboard the user had before the paste, to be put back; m_saved is
    // false when there is nothing to give back.
    Formats m_userClipboard;
    bool m_saved = false;
    bool m_restorePending = false;
    QElapsedTimer m_sinceConfirmed;
    // Whether the compositor has told the clipboard's formats since the
    // device was made (it does so at once, or the clipboard is empty).
    bool m_selectionKnown = false;
    bool m_toldNoKeyboard = false;
    bool m_toldSnapshot = false;
};
