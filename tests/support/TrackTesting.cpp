/*
 * Prepares a fresh session folder for the track storage tests and builds paths to golden files and
 * chunk files. It also installs golden copies and fixes SmallChunkTrack to the test measurement
 * and device.
 */
#include "TrackTesting.h"

#include "CorvenHelper.h"
#include "Datalayer/TrackSettings.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

namespace TrackTesting {

QString beginSession(const QString& root, const QString& name)
{
    // The names are set before clearing so that the file emptied is the program's settings file.
    TestSupport::useProgramSettings();
    TestSupport::clearSettings();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const QString folder = root + QLatin1Char('/') + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    // Returns the helper's own view of the base path, so the caller sees what the program will
    // use.
    return CorvenHelper::getBasePath();
}

QString golden(const QString& name)
{
    // CORVEN_TEST_SOURCE_DIR is a string macro joined to the literal at compile time.
    return QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Datalayer/golden/") + name;
}

void install(const QString& goldenName, const QString& target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy does not overwrite, so an old target is removed first. A failed copy aborts the
    // test run.
    QFile::remove(target);
    if (!QFile::copy(golden(goldenName), target))
        qFatal("cannot copy %s", qPrintable(goldenName));
    // Permissions are set after the copy so a read-only source still gives a writable target.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString chunkFile(quint32 trackId, quint32 chunkNumber)
{
    // The track id is in hex. For example, track 26 chunk 3 gives "<data
    // path>5e/abc/1a/5e_abc_1a_3.tstc", where 5e and abc are kMeasurement and kDevice in hex.
    const QString id = QString::number(trackId, 16);
    return CorvenHelper::getDataPath() + QStringLiteral("5e/abc/") + id + QStringLiteral("/5e_abc_")
        + id + QLatin1Char('_') + QString::number(chunkNumber) + QStringLiteral(".tstc");
}

} // namespace TrackTesting

SmallChunkTrack::SmallChunkTrack(Track::TrackIDs id, quint32 capacity)
{
    TrackSettings settings = TrackSettingsFromId(id);
    applyTrackSettings(&settings);
    setMeasurementId(TrackTesting::kMeasurement);
    setDeviceSerial(TrackTesting::kDevice);
    // Set last, over the capacity that applyTrackSettings() took from the settings table.
    maxNumberOfSamplesPerChunk = capacity;
}
