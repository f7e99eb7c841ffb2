#pragma once

#include <QString>
#include <QStringList>

// The local service is the app's recognizer and services on this machine.
// Where the user's systemd runs, the socket unit the package installs starts
// it at the first connection; where there is no systemd user instance (a
// container, another init system), the app starts the service itself at
// start-up, detached, and the service exits once quiet. A user instance that
// has not loaded the socket yet (the package was installed during the
// session) is asked to start it.
class VelLocalServiceStarter
{
public:
    static constexpr const char *kServiceProgram = "travik-vazade-local-service";
    static constexpr const char *kSocketUnit = "travik-vazade-local-service.socket";
    static constexpr int kIdleSeconds = 600;

    // What the choice rests on, read on the main thread.
    struct Situation {
        // The services are not the build's local ones: a ports file, a test's
        // own service, or addresses that are not on loopback.
        bool servicesElsewhere = false;
        QString speechHost;
        quint16 speechPort = 0;
        QString runtimeDir; // $XDG_RUNTIME_DIR, where a systemd user instance keeps its socket
        QString appDir; // the service is looked for beside the app first,
        QStringList path; // then on $PATH (systemctl too)
    };
    enum class Action { Nothing, StartedService, AskedSystemd };

    static Situation current();
    // Tries the speech port (up to a second) and acts: off the main thread.
    static Action run(const Situation &situation);
    // current() here, run() on the background queue: the window does not wait.
    static void startInBackground();

    // The service program beside the app or on the path; empty when there is none.
    static QString serviceProgram(const Situation &situation);
    static bool systemdUserInstance(const Situation &situation);
};
