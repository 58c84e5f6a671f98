/*
 * Finds the newest calibration file of one sensor in the calibration folder and loads it into a
 * newly allocated CalibrationDataMatrix, which goes back to the caller on every path. The
 * calibration date is written only when that newest file loads.
 */
#include "CorvenHelper.h"

#include "Datalayer/CalibrationDataMatrix.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QtDebug>

CalibrationDataMatrix* CorvenHelper::getLatestCalibration(quint64 DeviceSerial, QDateTime* calibrationDate)
{
    auto* calibration = new CalibrationDataMatrix;
    // Matches any prefix, then "_", the serial in lowercase hex and the matrix's own file ending.
    // Serial 0x1A2B gives "*_1a2b." plus that ending; the case-sensitive filter skips upper-case
    // spellings.
    const QString pattern = QStringLiteral("*_") + QString::number(DeviceSerial, 16) + QLatin1Char('.')
                            + calibration->fileEnding();
    // QDir::Time sorts newest first, so first() is the most recently modified match.
    const QFileInfoList entries = QDir(getCalibrationPath())
                                      .entryInfoList({pattern}, QDir::Files | QDir::CaseSensitive,
                                                     QDir::Time);
    // With no match, the matrix comes back unloaded and calibrationDate keeps its value.
    if (entries.isEmpty())
        return calibration;

    const QFileInfo& newest = entries.first();
    // A damaged newest file means no calibration: neither its date nor part of its fit counts.
    if (!calibration->loadFileFromDisk(newest.absoluteFilePath(), true)) {
        qWarning().noquote() << "Newest calibration of sensor" << QString::number(DeviceSerial, 16)
                             << "is unreadable:" << newest.absoluteFilePath();
        return calibration;
    }
    // calibrationDate may be null; it is then simply not filled.
    if (calibrationDate)
        *calibrationDate = newest.lastModified();
    return calibration;
}
