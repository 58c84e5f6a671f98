#pragma once

#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

// A benchmark's own home folder and session, with the track thread and the chunk-registry
// thread as the program runs them. Make it before the application object (it points HOME
// there) and call start() after it; the threads end with the object.
class BenchSession
{
public:
    BenchSession()
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    }
    ~BenchSession()
    {
        registryThread.quit();
        registryThread.wait();
        trackThread.quit();
        trackThread.wait();
    }
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    void start()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
        CorvenHelper::getInstance()->setCompanyAndProduct("Corven", "Corven");
        Helper::getInstance()->setCompanyAndProduct("Corven", "Corven");
        QDir().mkpath(sessionPath());
        Helper::getInstance()->setSetting("sessions", QUrl::fromLocalFile(sessionPath()).toString());
        Helper::getInstance()->setSetting("selectedSession", 0);
        Helper::getInstance()->setSetting("selectedApp", 0);
        CorvenFactory::instance()->registerWorkerThread(&trackThread, "TrackThread");
        trackThread.start();
        TrackChunkRegistry::getInstance()->registerWorkerThread(&registryThread, "TrackChunkRegistry");
        registryThread.start();
    }

    QString homePath() const { return home.path(); }
    QString sessionPath() const { return home.path() + "/session"; }

private:
    QTemporaryDir home;
    QThread trackThread;
    QThread registryThread;
};
