#pragma once

#include "platform/TextOutput.h"

#include <QByteArray>

class WaylandClient;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;
struct ext_data_control_device_v1;
struct ext_data_control_source_v1;
struct ext_data_control_offer_v1;

// Text output of a Wayland session, on the app's own compositor connection:
// the clipboard is set through data-control (no window and no focus needed;
// the app serves the text for as long as it owns the selection), then the
// paste keystroke is typed on the app's one virtual keyboard: Ctrl+V, or
// Ctrl+Shift+V when the compositor names a terminal as the focused window.
// The paste counts as made only when the focused window then reads the
// clipboard.
class WaylandTextOutput : public TextOutput
{
public:
    // How long the focused window may take to read the clipboard after the
    // keystroke before the paste counts as not made.
    static constexpr int kReadTimeoutMs = 500;

    explicit WaylandTextOutput(WaylandClient *client);
    ~WaylandTextOutput() override;
    Result paste(const QString &text) override;

    // Whether the focused window is a terminal by its app id (lower case
    // compare against the terminal list and the user's own).
    static bool isTerminal(const QString &appId);

    // Reads of the current selection served so far.
    int readsServed() const { return m_reads; }

private:
    bool setSelection(const QString &text);
    void dropSource();
    void serve(int fd);

    WaylandClient *m_client;
    zwlr_data_control_device_v1 *m_wlrDevice = nullptr;
    zwlr_data_control_source_v1 *m_wlrSource = nullptr;
    ext_data_control_device_v1 *m_extDevice = nullptr;
    ext_data_control_source_v1 *m_extSource = nullptr;
    void *m_selectionOffer = nullptr; // the device's current offer (not ours to read)
    QByteArray m_text;
    int m_reads = 0;
    bool m_toldNoKeyboard = false;
};
