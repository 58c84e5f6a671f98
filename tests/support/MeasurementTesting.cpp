/*
 * Gives tests a worker thread registered with the factory for the object's lifetime, and copies a
 * golden folder tree into a target folder.
 */
#include "MeasurementTesting.h"

#include "CorvenFactory.h"
#include "TrackTesting.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace MeasurementTesting {

TrackThread::TrackThread()
{
    CorvenFactory::instance()->registerWorkerThread(&m_thread, QStringLiteral("TrackThread"));
    m_thread.start();
}

TrackThread::~TrackThread()
{
    // The thread is stopped and joined before it is unregistered, so nothing still runs on it once
    // the factory forgets it.
    m_thread.quit();
    m_thread.wait();
    CorvenFactory::instance()->registerWorkerThread(nullptr, QString());
}

bool installTree(const QString& goldenFolder, const QString& target)
{
    const QString source = TrackTesting::golden(goldenFolder);
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    bool ok = true;
    while (it.hasNext()) {
        const QString file = it.next();
        const QString to = target + QLatin1Char('/') + QDir(source).relativeFilePath(file);
        QDir().mkpath(QFileInfo(to).absolutePath());
        // Removing first lets the copy succeed, since QFile::copy does not overwrite an existing
        // file.
        QFile::remove(to);
        // Copying goes on after a failure; ok ends false if any file failed.
        ok = QFile::copy(file, to) && ok;
        // Owner read and write, so the test can change or delete copies of read-only golden files.
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    }
    return ok;
}

} // namespace MeasurementTesting
