/*
 * Stores named JSON objects in the script-object folder and reads them back. One name check guards
 * both directions so a name stays a single entry in that folder. Also holds diagnostics: a
 * 5-second timer samples resident memory from /proc/self/status and keeps the peak, and object
 * counters are reset. A few small accessors sit alongside: logging rules from settings, the GUI
 * thread and track clearing.
 */
#include "CorvenHelper.h"

#include "Datalayer/Track.h"
#include "Log/LoggingCategories.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTimer>
#include <QtDebug>

bool CorvenHelper::isValidJsObjectName(const QString& FileName)
{
    // Rejects an empty name, either path separator, any "..", including inside "a..b", and NUL.
    // The name is appended directly to the folder path.
    return !FileName.isEmpty() && !FileName.contains(QLatin1Char('/')) && !FileName.contains(QLatin1Char('\\'))
           && !FileName.contains(QLatin1String("..")) && !FileName.contains(QChar(0));
}

QVariantMap CorvenHelper::loadJsObject(QString FileName)
{
    if (!isValidJsObjectName(FileName)) {
        qWarning() << "Refused script object name:" << FileName;
        return QVariantMap();
    }
    QFile file(getJsObjectPath() + FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Couldn't open save file." << FileName;
        return QVariantMap();
    }
    // Text that is not valid JSON, or is not a JSON object, yields an empty map, just like a
    // missing file.
    return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}

void CorvenHelper::saveJsObject(QString FileName, QVariantMap objectToSave)
{
    if (!isValidJsObjectName(FileName)) {
        qWarning() << "Refused script object name:" << FileName;
        return;
    }
    assureDirectoryExists(getJsObjectPath());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous file intact.
    QSaveFile file(getJsObjectPath() + FileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "Couldn't open save file: " << FileName;
        return;
    }
    file.write(QJsonDocument(QJsonObject::fromVariantMap(objectToSave)).toJson(QJsonDocument::Indented));
    if (!file.commit())
        qWarning() << "Couldn't open save file: " << FileName;
}

QVariantMap CorvenHelper::returnObject()
{
    // Returns fixed values; it reads no state.
    return QVariantMap { { QStringLiteral("language"), QStringLiteral("QML") },
                         { QStringLiteral("released"), QDate(2010, 9, 21) } };
}

void CorvenHelper::startRamLog()
{
    // The timer is created and connected once, parented to this helper. Further calls only reset
    // the 5000 ms interval and restart it, so no duplicate connections arise.
    if (!ramLogTimer) {
        ramLogTimer = new QTimer(this);
        connect(ramLogTimer, &QTimer::timeout, this, &CorvenHelper::updateRamLog);
    }
    ramLogTimer->setInterval(5000);
    ramLogTimer->start();
}

void CorvenHelper::updateRamLog()
{
    const int current = getRamUsageMB();
    // 0 means unreadable; never negative, so the unsigned comparison is safe.
    if (current > 0 && quint32(current) > maxRamUseage)
        maxRamUseage = quint32(current);
    // current prints as 0 when the status file could not be read.
    qDebug() << "Ram usage: " << current << "MB (Max: " << maxRamUseage << "MB)";
}

int CorvenHelper::ramUsageMBFromStatus(QIODevice& status)
{
    // /proc files report size 0, so read until a read returns nothing instead of atEnd().
    for (QByteArray line = status.readLine(128); !line.isEmpty(); line = status.readLine(128)) {
        // VmRSS is reported in kB, so dividing by 1024 gives MB: 204800 kB becomes 200. Without a
        // VmRSS line the result is 0.
        if (line.startsWith("VmRSS:"))
            return parseMemUsageLine(line.data()) / 1024;
    }
    return 0;
}

int CorvenHelper::getRamUsageMB() const
{
    QFile status(QStringLiteral("/proc/self/status"));
    // Where /proc/self/status does not exist, usage is reported as 0.
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    return ramUsageMBFromStatus(status);
}

void CorvenHelper::initObjectCounters()
{
    // Relaxed stores only zero the six counters; they impose no ordering with other memory.
    for (QAtomicInteger<quint64>* c : { &TracksCreated, &TracksDestroyed, &TrackListsCreated,
                                        &TracksListsDestroyed, &MeasurementsCreated, &MeasurementsDestroyed })
        c->storeRelaxed(0);
}

void CorvenHelper::setLoggingFilter()
{
    const QString rules = getSetting(QStringLiteral("Logging/LoggingFilter")).toString();
    // An empty or missing setting leaves the current filter rules untouched.
    if (!rules.isEmpty())
        QLoggingCategory::setFilterRules(rules);
}

QThread* CorvenHelper::getGuiThread() const
{
    // Null before a QCoreApplication exists.
    return QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
}

void CorvenHelper::clearTrackSamples(Track* track)
{
    if (track)
        track->clearSamples();
}
