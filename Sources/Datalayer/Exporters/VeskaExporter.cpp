/*
 * Activity export per kit, built on the base writer by setting per-kind state before each file.
 * For each chosen kind, ExportAllTracks calls exportKind, which sets the kind, row mode,
 * tolerance, blacklist and row step, then opens the file, writes metadata and rows, and closes it.
 * The overridden folder, file-name, start-row and extra-column hooks read that state while the
 * base code runs, so it must be set before openTextStream. setKit and setExportDateTime must come
 * first too, since the kit name and run time go into folder and file names. The combined daily
 * file and the statistics table each loop over every activity kit of the measurement.
 */
#include "Datalayer/Exporters/VeskaExporter.h"

#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "Datalayer/VeskaKit.h"
#include "Helper.h"
#include "TypedSetting.h"

#include <QTextStream>
#include <QtDebug>

#include <limits>

namespace {

// Processor id of the activity processing, under which a kit keeps its processed version.
constexpr quint16 kVeskaProcessorId = 1536;

// At 64 Hz: one row per 2 s and per minute.
constexpr quint16 kTwoSecondRows = 128;
constexpr quint16 kMinuteRows = 3840;

} // namespace

VeskaExporter::VeskaExporter(QObject* parent, Measurement* measurement) : Exporter(parent, measurement)
{
    // The constructor widens cells and uses three decimals; the four export switches are read once
    // here, so later setting changes do not reach this exporter.
    exportFieldWidth = 50;
    decimalPlaces = 3;
    export64HzRawData = TypedSetting::readBool(QStringLiteral("VESKA/export64HzRawData"));
    export2sRawData = TypedSetting::readBool(QStringLiteral("VESKA/export2sRawData"));
    export60sData = TypedSetting::readBool(QStringLiteral("VESKA/export60sData"));
    exportDailyReport = TypedSetting::readBool(QStringLiteral("VESKA/exportDailyReport"));
}

void VeskaExporter::setKit(Kit* newKit)
{
    // qobject_cast gives null for a kit of another edition, which leaves no kit and an empty
    // kitFileName.
    kit = qobject_cast<VeskaKit*>(newKit);
    kitFileName = kit ? kit->getName() : QString();
    if (!kit || !measurementToExport || !measurementToExport->getKitList())
        return;
    for (Storable* item : qAsConst(*measurementToExport->getKitList())) {
        auto* other = qobject_cast<VeskaKit*>(item);
        // Example: two kits both named "Hip" with ids 0x1a and 0x2b; each becomes "Hip_1a" or
        // "Hip_2b" in its own exporter, while a kit with a unique name stays plain.
        if (other && other->getId() != kit->getId() && other->getName() == kit->getName()) {
            kitFileName += QLatin1Char('_') + QString::number(kit->getId(), 16);
            break;
        }
    }
}

void VeskaExporter::setExportDateTime(QDateTime dateTime)
{
    exportDateTime = dateTime;
}

bool VeskaExporter::ExportAllTracks(quint64 hipSerial)
{
    bool result = true;
    if (export64HzRawData) {
        // The call comes before "&& result" so that every chosen kind still runs after an earlier
        // one failed.
        result = exportKind(RawData, hipSerial) && result;
        // A backpack raw file is written only when the kit has a backpack serial; it gets its own
        // "_backpack" file name.
        if (kit && kit->getBpSerial() != 0)
            result = exportKind(RawData, kit->getBpSerial()) && result;
    }
    if (export2sRawData)
        result = exportKind(TwoSecondsFile, hipSerial) && result;
    if (export60sData)
        result = exportKind(MinutesFile, hipSerial) && result;
    if (exportDailyReport)
        result = exportKind(DailyReportFile, hipSerial) && result;
    if (!export64HzRawData && !export2sRawData && !export60sData && !exportDailyReport) {
        noteFailure(tr("no kind of export file is chosen"));
        result = false;
    }
    // This is this export's one exportDone, sent whatever the outcome.
    emit exportDone(measurementToExport, hipSerial);
    return result;
}

QList<QPair<quint16, bool>> VeskaExporter::tracksOfKind(ExportType kind, quint64 deviceSerial) const
{
    using T = Track;
    // A "present" track is unblacklisted only when the list holds it with samples; an "always"
    // track is dropped from the blacklist unconditionally.
    const auto present = [](T::TrackIDs id) { return qMakePair(quint16(id), true); };
    const auto always = [](T::TrackIDs id) { return qMakePair(quint16(id), false); };
    QList<QPair<quint16, bool>> tracks;
    switch (kind) {
    case RawData:
        tracks << present(T::MPU9250_ACC_X_RAW) << present(T::MPU9250_ACC_Y_RAW) << present(T::MPU9250_ACC_Z_RAW);
        // Heart-rate tracks go only into the hip sensor's raw file; the backpack raw file holds
        // acceleration alone.
        if (kit && deviceSerial == kit->getHipSerial()) {
            tracks << present(T::BLE_HEARTRATE) << present(T::BLE_RR_INTERVAL)
                   << present(T::DSP_VESKA_HR_VARIABILITY);
        }
        break;
    case TwoSecondsFile:
        tracks << present(T::DSP_VESKA_COUNTS_X) << present(T::DSP_VESKA_COUNTS_Y) << present(T::DSP_VESKA_COUNTS_Z)
               << always(T::DSP_VESKA_COUNTS_BACKPACK) << always(T::DSP_VESKA_STEPS_AVG)
               << present(T::DSP_VESKA_STEPS) << always(T::DSP_VESKA_HEARTRATE_CALC_FINAL)
               << always(T::DSP_VESKA_HEARTRATE_RELATIVE_HR) << always(T::DSP_VESKA_SPEED)
               << always(T::DSP_VESKA_DISTANCE_PER_2S) << present(T::DSP_VESKA_COUNTS_X_TARGET)
               << present(T::DSP_VESKA_COUNTS_Y_TARGET) << present(T::DSP_VESKA_COUNTS_Z_TARGET)
               << present(T::DSP_VESKA_STEPS_TARGET) << present(T::DSP_VESKA_HR_ZONES)
               << present(T::BLE_RR_INTERVAL) << present(T::DSP_VESKA_HR_VARIABILITY);
        // This setting is read each time a 2 s file is prepared.
        if (TypedSetting::readBool(QStringLiteral("VESKA/export2sClass")))
            tracks << always(T::DSP_VESKA_CLASS_2s);
        break;
    case MinutesFile:
        tracks << always(T::DSP_VESKA_CLASS_60s) << always(T::DSP_VESKA_PAEE_AC_DEP) << always(T::DSP_VESKA_TOTAL_EE)
               << always(T::DSP_VESKA_60S_STAT);
        break;
    case DailyReportFile:
    case DailyReportFileAll:
        tracks << always(T::DSP_VESKA_DAILY_STAT);
        break;
    }
    return tracks;
}

bool VeskaExporter::exportKind(ExportType kind, quint64 deviceSerial)
{
    // Indexed by the kind, so the order must follow the ExportType values 0 to 4.
    static const char* const titles[] = { "Raw Data File", "2s File", "60s File", "Daily Statistics File",
                                          "Daily Statistics File All" };
    // The kind is stored first because the directory, file-name, start-row and extra-column hooks
    // read it while the file is opened and written.
    type = kind;
    const bool rowPerStep = kind == TwoSecondsFile || kind == MinutesFile;
    // The 2 s and 60 s files get a row at every step (non-sparse); raw and daily files get rows
    // only where samples are stored.
    setExportMode(rowPerStep ? EXPORT_NON_SPARSE : EXPORT_SPARSE);
    // Raw and 2 s files use a tolerance of 128 sample numbers (2 s at 64 Hz); the 60 s and daily
    // files use 3840 (one minute).
    setEnforcedSampleTolerance(kind == RawData || kind == TwoSecondsFile ? kTwoSecondRows : kMinuteRows);
    TrackList* list = measurementToExport ? measurementToExport->getTrackListConst(deviceSerial) : nullptr;
    if (!list) {
        qDebug() << "Measurement to export contains no data";
        return false;
    }
    // The blacklist is rebuilt for each kind, so no track of the previous kind stays in this file.
    addAllTracksToBlackList(deviceSerial);
    for (const auto& track : tracksOfKind(kind, deviceSerial)) {
        if (track.second)
            RemoveTrackFromBlackListIfExists(list, track.first);
        else
            removeOneBlacklistedTrack(track.first);
    }
    // Track id 0 opens one file that holds all of this kind's tracks.
    if (!openTextStream(deviceSerial, 0))
        return false;
    ExportMetaData(deviceSerial, QLatin1String(titles[kind]));
    if (kind == RawData)
        sampleNumberIncreasePerRow = 1;
    else if (kind == TwoSecondsFile)
        sampleNumberIncreasePerRow = kTwoSecondRows;
    else if (kind == MinutesFile)
        sampleNumberIncreasePerRow = kMinuteRows;
    ExportData(deviceSerial, true);
    return closeTextStream();
}

void VeskaExporter::findMinMaxSampleNumber(int unused)
{
    Exporter::findMinMaxSampleNumber(unused);
    // The base maximum is kept, but the first row is fixed: 128 for 2 s files, 3840 for 60 s
    // files, otherwise 0, whatever the earliest stored sample is.
    minSampleNumber = type == TwoSecondsFile ? kTwoSecondRows : type == MinutesFile ? kMinuteRows : 0;
}

QString VeskaExporter::runFolder() const
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QString label = measurementToExport ? measurementToExport->getLabel() : QString();
    // The time stamp is sanitised too: the date format is an operator setting.
    return CorvenHelper::getExportPath() + QStringLiteral("Export_") + Helper::SanitizeFileName(label)
            + QLatin1Char('_') + Helper::SanitizeFileName(exportDateTime.toString(helper->getDateTimeFilenameFormat()));
}

QString VeskaExporter::getExportDirectory()
{
    // While the statistics file is being opened, the run folder itself is used, whatever the kind.
    if (statisticsFile)
        return runFolder();
    switch (type) {
    case RawData: return runFolder() + QStringLiteral("/Raw_64Hz");
    case TwoSecondsFile: return runFolder() + QStringLiteral("/2seconds");
    case MinutesFile: return runFolder() + QStringLiteral("/60seconds");
    case DailyReportFile:
    case DailyReportFileAll: break;
    }
    return runFolder() + QStringLiteral("/DailyReport");
}

QString VeskaExporter::getExportFileName(quint64 deviceSerial, quint16 trackID)
{
    if (statisticsFile)
        return QStringLiteral("statistics");
    // Example: label "Run1" and kit "Hip" give "Run1_<start>_Hip_raw_hip" for the hip raw file; a
    // non-zero track id appends the track's variable name. The whole name is sanitised at the end.
    QString name = measurementToExport->getLabel() + QLatin1Char('_') + measurementToExport->getStartTimeFileName();
    if (kit)
        name += QLatin1Char('_') + kitFileName;
    switch (type) {
    case RawData:
        name += QStringLiteral("_raw");
        if (kit && deviceSerial == kit->getHipSerial())
            name += QStringLiteral("_hip");
        else if (kit && deviceSerial == kit->getBpSerial())
            name += QStringLiteral("_backpack");
        break;
    case TwoSecondsFile: name += QStringLiteral("_2s"); break;
    case MinutesFile: name += QStringLiteral("_60s"); break;
    case DailyReportFile: name += QStringLiteral("_daily"); break;
    case DailyReportFileAll: name += QStringLiteral("_daily_all"); break;
    }
    if (trackID != 0)
        name += QLatin1Char('_') + Track::TrackSettingsFromId(Track::TrackIDs(trackID)).VarName;
    return Helper::SanitizeFileName(name);
}

void VeskaExporter::ExportMetaData(quint64 deviceSerial, QString title)
{
    Q_UNUSED(deviceSerial)
    if (!textExportStream)
        return;
    outputProgramHeader(title);
    QTextStream& out = *textExportStream;
    // Kit lines are written only when a kit is set; the combined daily file clears the kit first,
    // so it gets the program header alone.
    if (kit) {
        out << "Processor Version:" << separator << kit->getProcessedVersion(kVeskaProcessorId) << " \n";
        out << "Kit Name:" << separator << kit->getName() << " \n";
        // Both heart rates are taken from the "value" entry of the kit's map, as integers.
        out << "Resting Heart Rate: [bpm]" << separator << kit->getRestingHR().value("value").toInt() << '\n';
        out << "Maximum Heart Rate [bpm]:" << separator << kit->getMaxHR().value("value").toInt() << '\n';
        out << "Resting Energy Expenditure [kJ/min]:" << separator << kit->getREE() << '\n';
    }
    out << '\n';
}

void VeskaExporter::outputAdditionalColumnHeaders()
{
    // Only daily files get the measurement and subject columns.
    if (type != DailyReportFile && type != DailyReportFileAll)
        return;
    *textExportStream << "Measurement Name " << separator << "Subject Name " << separator;
}

void VeskaExporter::outputAdditionalColumnValues()
{
    if (type != DailyReportFile && type != DailyReportFileAll)
        return;
    outputStringSample(measurementToExport->getLabel());
    // The subject cell is the kit's name, written only when a kit is set.
    if (kit)
        outputStringSample(kit->getName());
}

void VeskaExporter::exportCombinedDailyStatistics()
{
    // The kit is cleared before the file is opened, so the name has no kit part and device serial
    // 0 stands for all kits.
    type = DailyReportFileAll;
    setExportMode(EXPORT_SPARSE);
    setEnforcedSampleTolerance(-1);
    kit = nullptr;
    kitFileName.clear();
    if (!openTextStream(0, 0))
        return;
    ExportMetaData(0, QStringLiteral("Daily Statistics File All"));
    bool first = true;
    const QList<Storable*> kits = measurementToExport->getKitList() ? *measurementToExport->getKitList()
                                                                     : QList<Storable*>();
    for (Storable* item : kits) {
        auto* veskaKit = qobject_cast<VeskaKit*>(item);
        if (!veskaKit)
            continue;
        const quint64 hipSerial = veskaKit->getHipSerial();
        // For each kit the blacklist is reset to leave in only its daily statistics track.
        addAllTracksToBlackList(hipSerial);
        removeOneBlacklistedTrack(Track::DSP_VESKA_DAILY_STAT);
        // The current kit feeds the subject column of this kit's rows.
        kit = veskaKit;
        // Labels are written only for the first kit, so all kits' rows follow one label line.
        ExportData(hipSerial, first);
        first = false;
    }
    closeTextStream();
    // The kit is left empty so that later exports do not keep the last kit of this loop.
    kit = nullptr;
}

void VeskaExporter::exportMeasurementStatistics()
{
    // The flag is on only during the open, which is when the directory and file-name hooks read
    // it; it is reset before the result is checked, so a failed open leaves it off too.
    statisticsFile = true;
    const bool opened = openTextStream(0, 0);
    statisticsFile = false;
    if (!opened)
        return;
    const QString format = CorvenHelper::getInstance()->getDateTimeFormat();
    QTextStream& out = *textExportStream;
    out << "Measurement Statistics:" << separator << measurementToExport->getLabel() << '\n';
    out << "Start Time:" << separator << measurementToExport->getStartTime().toString(format) << '\n';
    out << "Stop Time:" << separator << measurementToExport->getStopTime().toString(format) << '\n';
    out << "Kit Name" << separator << "Active Ratio" << separator << "HR to Active Ratio" << separator
        << "Days OK Ratio" << '\n';
    const QList<Storable*> kits = measurementToExport->getKitList() ? *measurementToExport->getKitList()
                                                                     : QList<Storable*>();
    for (Storable* item : kits) {
        auto* veskaKit = qobject_cast<VeskaKit*>(item);
        TrackList* list = veskaKit ? measurementToExport->getTrackListConst(veskaKit->getHipSerial()) : nullptr;
        // Kits that are not activity kits, have no hip track list or lack the statistics track get
        // no row.
        if (!list || !list->containsTrack(Track::DSP_VESKA_MEASUREMENT_STATS))
            continue;
        Track* track = list->getTrackById(Track::DSP_VESKA_MEASUREMENT_STATS, false);
        bool exact = false;
        bool inexact = false;
        // Reads the vector at sample number 1, with the largest quint32 as the last argument.
        const QList<double> values = track->getVectorSample(1, &exact, &inexact, std::numeric_limits<quint32>::max());
        // A row needs exactly three values, matching the three ratio columns of the header.
        if (values.size() != 3)
            continue;
        out << veskaKit->getName() << separator << values.at(0) << separator << values.at(1) << separator
            << values.at(2) << '\n';
    }
    closeTextStream();
}
