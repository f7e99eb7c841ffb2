#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Ends the service (status 0) once it has been quiet for a while: no
// connection open, none accepted and no speech session running since the
// last look. Under socket activation the manager keeps the ports and starts
// the service again at the next connection, so an idle service costs nothing.
class VelLocalIdleExit : public QObject
{
    Q_OBJECT
public:
    struct Activity {
        bool busy = false; // a connection is open or a session runs
        quint64 taken = 0; // connections accepted so far
    };

    VelLocalIdleExit(int seconds, std::function<Activity()> activity, QObject *parent = nullptr);

private:
    void look();

    int m_seconds;
    std::function<Activity()> m_activity;
    QTimer m_timer;
    QElapsedTimer m_quietFor;
    quint64 m_taken = 0;
};
