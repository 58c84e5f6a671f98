/*
 * Exports one running kit of a run: the foot sensors that recorded and the kit's own tracks, under
 * file names built from the kit name, run number and run start. prepareExportedDevices has to run
 * first, because it fills the device list, run texts and file name that later calls read, and it
 * resets the cached first split. Row times are counted from the run start, and sample numbers from
 * the first split mark.
 */
#include "Datalayer/Exporters/DrimExporter.h"

#include "CorvenHelper.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "Helper.h"

#include <QRegularExpression>
#include <QTextStream>
#include <QtDebug>

namespace {

const QString kRule = QStringLiteral("--------------------------");

// Whether the device has raw X acceleration samples, the sign of a foot sensor that recorded.
bool carriesData(Measurement* measurement, quint64 serial)
{
    TrackList* list = serial ? measurement->getTrackListConst(serial) : nullptr;
    if (!list || !list->containsTrack(Track::MPU9250_ACC_X_RAW))
        return false;
    Track* track = list->getTrackById(Track::MPU9250_ACC_X_RAW, false);
    return track && track->getNumberOfSamples() > 0;
}

} // namespace

DrimExporter::DrimExporter(QObject* parent, Measurement* measurement) : Exporter(parent, measurement)
{
}

// -2 marks the first split as not yet looked up. The result is 0 for anything but a running kit,
// otherwise the feet carrying data plus the kit itself, so at least 1.
int DrimExporter::prepareExportedDevices(Kit* newKit)
{
    devicesToExport.clear();
    firstSplitSample = -2;
    kit = qobject_cast<DrimKit*>(newKit);
    if (!kit) {
        qDebug() << "DrimExporter: No valid DrimKit to export, aborting...";
        return 0;
    }
    for (quint64 serial : { kit->getLeftSerial(), kit->getRightSerial() }) {
        if (carriesData(measurementToExport, serial))
            devicesToExport.append(serial);
    }
    devicesToExport.append(kit->getID());

    // A run start attribute that is not a valid date time falls back to the measurement's start.
    runNumber = measurementToExport->getAttribute(QString::number(Measurement::ATTR_DRIM_RUN_NUMBER), 0).toString();
    runStart = measurementToExport->getAttribute(QString::number(Measurement::ATTR_DRIM_RUN_START_TIME), 0).toDateTime();
    if (!runStart.isValid())
        runStart = measurementToExport->getStartTime();
    runStartTime = runStart.toString(CorvenHelper::getInstance()->getDateTimeFormat());
    runDescription
            = measurementToExport->getAttribute(QString::number(Measurement::ATTR_DRIM_RUN_DESCRIPTION), QString()).toString();
    if (runDescription.isEmpty())
        runDescription = QStringLiteral("(no description)");

    kitFileName = kit->getName();
    // Another kit of the run with the same athlete name makes this kit's files carry its hex id
    // too, such as "Anna_ff", so the two exports keep apart.
    if (QList<Storable*>* kits = measurementToExport->getKitList()) {
        for (Storable* item : qAsConst(*kits)) {
            auto* other = qobject_cast<DrimKit*>(item);
            if (other && other->getID() != kit->getID() && other->getName() == kit->getName()) {
                kitFileName += QLatin1Char('_') + QString::number(kit->getID(), 16);
                break;
            }
        }
    }
    return devicesToExport.size();
}

bool DrimExporter::ExportAllTracks(quint64 kitID)
{
    if (kit && kitID != kit->getID()) {
        qDebug() << "DrimExporter: Please call prepareExportedDevices before! aborting...";
        return false;
    }
    bool result = true;
    // The call stands before &&, so every device is exported even after a failure, and any failure
    // makes the result false.
    for (quint64 serial : qAsConst(devicesToExport))
        result = Exporter::ExportAllTracks(serial) && result;
    return result;
}

// Such as "Anna_Run3_" followed by the start time in the helper's date-time format.
QString DrimExporter::runName() const
{
    return kitFileName + QStringLiteral("_Run") + runNumber + QLatin1Char('_') + runStartTime;
}

QString DrimExporter::getExportDirectory()
{
    return CorvenHelper::getExportPath() + Helper::SanitizeFileName(QStringLiteral("Export_") + runName());
}

QString DrimExporter::getExportFileName(quint64 deviceSerial, quint16 trackID)
{
    if (!kit)
        return QStringLiteral("NoKit");
    QString name = runName();
    // Only the left and right sensors get a side suffix, and a track id of 0 adds no track name.
    if (deviceSerial == kit->getLeftSerial())
        name += QStringLiteral("_Left");
    else if (deviceSerial == kit->getRightSerial())
        name += QStringLiteral("_Right");
    if (trackID != 0)
        name += QLatin1Char('_') + Track::TrackSettingsFromId(Track::TrackIDs(trackID)).VarName;
    return Helper::SanitizeFileName(name);
}

void DrimExporter::ExportMetaData(quint64 deviceSerial, QString title)
{
    // The header is built from the kit, the run and the sampling rate alone; without a kit the
    // sensors print as (0/0).
    Q_UNUSED(deviceSerial)
    Q_UNUSED(title)
    if (!textExportStream)
        return;
    CorvenHelper* helper = CorvenHelper::getInstance();
    QTextStream& out = *textExportStream;
    const quint64 left = kit ? kit->getLeftSerial() : 0;
    const quint64 right = kit ? kit->getRightSerial() : 0;
    outputBanner();
    out << "Athlete:" << separator << measurementToExport->getLabel() << '\n';
    out << "Date:" << separator << measurementToExport->getStartTime().toString(helper->getDateTimeFormat()) << '\n';
    out << "Sensors (L/R):" << separator << '(' << QString::number(left, 16) << '/' << QString::number(right, 16)
        << ")\n";
    out << "Sampling rate:" << separator << QString::number(samplingRate) << "Hz" << '\n';
    out << "Run Description:" << separator << runDescription << '\n';
    out << kRule << '\n';
}

void DrimExporter::outputVariantMapSample(quint32 trackID, QVariantMap sample)
{
    Q_UNUSED(trackID)
    static const QRegularExpression number(QStringLiteral("^\\d+$"));
    // A tag text made only of digits names a split, so "2" is written as "Split 2"; every text is
    // quoted.
    QString text = sample.value(QStringLiteral("text")).toString();
    if (number.match(text).hasMatch())
        text = QStringLiteral("Split ") + text;
    outputStringSample(QLatin1Char('"') + text + QLatin1Char('"'));
}

QDateTime DrimExporter::offsetSampleTime(QDateTime time)
{
    if (!runStart.isValid())
        return time;
    const QTime midnight = QTime::fromString(QStringLiteral("00:00:00:000"), QStringLiteral("hh:mm:ss:zzz"));
    // Keeps the sample's date and puts the time since run start, wrapped to a day, as its time:
    // start 10:00:00 and sample 10:01:30.250 give 00:01:30.250, one second before start gives
    // 23:59:59.
    return QDateTime(time.date(), midnight.addMSecs(int(runStart.msecsTo(time) % (24 * 3600 * 1000))));
}

qint64 DrimExporter::firstSplit()
{
    // Looked up once per prepareExportedDevices: -1 without a kit, a USER_TAG_ONE track or a tag,
    // else the first tag's sample number.
    if (firstSplitSample != -2)
        return firstSplitSample;
    firstSplitSample = -1;
    TrackList* list = kit ? measurementToExport->getTrackListConst(kit->getID()) : nullptr;
    if (list && list->containsTrack(Track::USER_TAG_ONE)) {
        const QList<quint32> splits = list->getTrackById(Track::USER_TAG_ONE, false)->getVariantMapSamplePairs().first;
        if (!splits.isEmpty())
            firstSplitSample = splits.first();
    }
    return firstSplitSample;
}

quint32 DrimExporter::offsetSampleNumber(quint32 sampleNumber)
{
    const qint64 split = firstSplit();
    return split < 0 ? sampleNumber : quint32(sampleNumber - quint32(split));
}

QString DrimExporter::offsetSampleNumberText(quint32 sampleNumber)
{
    // Rows before the first split count down to it.
    const qint64 split = firstSplit();
    // With the split at sample 500, sample 480 is written "-20" and sample 520 goes to the base
    // class text.
    if (split < 0 || sampleNumber >= split)
        return Exporter::offsetSampleNumberText(sampleNumber);
    return QLatin1Char('-') + integerText(quint64(split - sampleNumber));
}
