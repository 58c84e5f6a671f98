#pragma once

#include "Datalayer/Exporters/MeasurementExporter.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <QVector>

#include <memory>

class Measurement;
class QSaveFile;
class QTextStream;
class Track;
class TrackList;

// Writes the tracks of one device of a stored measurement as delimited text (".csv"): a block of
// metadata lines, a label line and one row per sample number, either as one file for the device
// or one file per track. The edition exporters derive from it and replace the virtual steps.
//
// The exporter lives on the thread that made it (the measurement's); parallelExport runs the
// export on a global-pool thread. One export at a time per exporter; exporters of one
// measurement share nothing and may run side by side.
//
// Files are written through QSaveFile: a file appears whole at the end of its export or not at
// all. Every file lies directly in getExportDirectory(), which must lie in the session's export
// folder; the file names are sanitised.
class Exporter : public MeasurementExporter
{
    Q_OBJECT
public:
    Exporter(QObject* parent, Measurement* measurement);
    ~Exporter() override;

    void setExportMode(EXPORT_MODE mode) override;
    void setEnforcedSampleTolerance(qint64 tolerance) override;
    void addAllTracksToBlackList(quint64 deviceSerial) override;
    void removeOneBlacklistedTrack(quint16 trackID) override;
    // Unblacklists the id only when the list holds that track and the track has samples.
    void RemoveTrackFromBlackListIfExists(TrackList* trackList, quint16 trackID);

    bool parallelExport(quint64 deviceSerial) override;
    void waitForExport() override;
    // Separate files first (when switched on), then the single file; true when every file
    // tried was written. Emits exportDone whatever the outcome.
    bool ExportAllTracks(quint64 deviceSerial) override;
    bool ExportAllTracksToSingleCSV(quint64 deviceSerial);
    bool ExportAllTracksToSeparateCSV(quint64 deviceSerial);
    bool ExportAllTracksToSingleMAT(quint64 deviceSerial);

    // Track id 0 names the file of several tracks.
    virtual QString getExportFileName(quint64 deviceSerial, quint16 trackID);
    virtual QString getExportDirectory();

    bool openTextStream(quint64 deviceSerial, quint16 trackID);
    // Ends the file: true only when every byte reached the disk and the file took its name.
    bool closeTextStream();

protected:
    virtual void ExportMetaData(quint64 deviceSerial, QString title);
    virtual void ExportData(quint64 deviceSerial, bool writeLabels);
    virtual void outputVariantMapSample(quint32 trackID, QVariantMap sample);
    virtual QDateTime offsetSampleTime(QDateTime time);
    virtual quint32 offsetSampleNumber(quint32 sampleNumber);
    virtual void findMinMaxSampleNumber(int unused);
    // The row numbers of [first, last], a window of a block of exportChunkSize numbers.
    virtual void generateSampleNumberVectorNonSparse(quint32 first, quint32 last);
    virtual void generateSampleNumberVectorSparse(quint32 first, quint32 last);
    virtual void outputAdditionalColumnHeaders();
    virtual void outputAdditionalColumnValues();

    // The head of the generic and running metadata blocks: a rule, program and revision, a rule.
    void outputBanner();
    // The head of the activity and bed-sensor metadata blocks: program, version, measurement
    // name, start and stop time.
    void outputProgramHeader(const QString& title);
    // Fetches the device's tracks minus the blacklist; false when nothing is to be written.
    bool prepareExport(quint64 deviceSerial);
    void OutputLabels();
    // Cells go into the row buffer while rows are written, else into the text stream.
    void outputNumberSample(double value);
    void outputStringSample(const QString& text);
    void outputSampleNumber(quint32 sampleNumber);
    // The sample-number cell's text when `Exporter/offsetSampleNr` is set.
    virtual QString offsetSampleNumberText(quint32 sampleNumber);
    void outputSampleTime(quint32 sampleNumber);
    void outputSecond(quint32 sampleNumber);
    void outputDate(quint32 sampleNumber);
    // The number as written in a cell (fixed notation, zero-padded in fixed-width mode).
    QString numberText(double value) const;
    QString integerText(quint64 value) const;
    QString deviceLabel(quint64 deviceSerial) const;

    EXPORT_MODE mode = EXPORT_NON_SPARSE;
    Measurement* measurementToExport = nullptr;
    std::unique_ptr<QTextStream> textExportStream;
    std::unique_ptr<QSaveFile> exportFile;
    TrackList* TrackListToExport = nullptr;
    QList<Track*> TracksToExport;
    QVector<quint32> sampleNumberVector;
    qint32 numberOfTracks = 0;
    QList<quint32> BlackListedTracks;
    quint32 minSampleNumber = 0;
    quint32 maxSampleNumber = 0;
    quint16 sampleNumberIncreasePerRow = 1;
    quint16 samplingRate = 1;
    quint32 exportChunkSize = 100000;
    QString separator;
    bool exportFixedWidth = false;
    quint8 exportFieldWidth = 12;
    quint8 decimalPlaces = 4;
    bool exportSingleCSVFile = true;
    bool exportSeparateCSVFiles = false;
    bool exportSampleNr = true;
    bool exportSampleTime = false;
    bool exportSecond = true;
    bool exportDate = true;
    bool exportEmptyLines = true;
    bool exportStringValues = true;
    qint64 enforcedSampleTolerance = -1;

private:
    // One exported track's samples of the current window of rows, read in one piece. A row
    // whose number the track stores takes the value from here; any other row asks the track.
    struct BlockSamples {
        QList<quint32> numbers;
        QList<double> scalars;
        QList<QList<double>> vectors;
        QList<QVariantMap> maps;
        // Where the next row's number is looked for: rows come in rising order.
        int next = 0;
        // The numbers rise and the track's chunk ranges lie apart, so that a number found here
        // is the sample a lookup of the track finds exactly; else every row asks the track.
        bool direct = false;
        // The chunk ranges lay apart when the block began.
        bool chunksApart = false;
    };
    // Per block: pins the tracks' chunks (sparse mode) and checks their layout.
    void beginBlock(quint32 blockStart);
    // Reads every exported track's samples of [first, last].
    void readBlockSamples(quint32 first, quint32 last);
    // The position of the sample numbered `sampleNumber` in the block of track `i`, or -1.
    int blockPosition(int i, quint32 sampleNumber);
    // One row: every track's value at the sample number (from the block or a lookup), then written.
    void writeRow(quint32 sampleNumber);
    void writeRows();
    // Rows are formatted as UTF-8 bytes into rowBytes and reach the file in large writes; the
    // text stream is flushed before, so the file keeps the order of everything written.
    void appendNumber(double value);
    void appendInteger(quint64 value);
    void appendSeparator() { rowBytes.append(separatorBytes); }
    void writeRowBytes();

    // Per-file values that would cost a settings read per row.
    struct FileFormats {
        QString dateTimeFormat;
        QString timeFormat;
        bool offsetSampleNr = false;
        QDateTime startTime;
        // The last date cell, by whole seconds since the start.
        qint64 dateSecond = -1;
        QByteArray dateText;
    };
    FileFormats formats;
    QString exportFilePath;
    QFuture<void> exportRun;
    // Device labels looked up on the exporter's own thread before a pool run.
    QHash<quint64, QString> deviceLabels;
    QVector<BlockSamples> blockSamples;
    // Per-row holders, one slot per exported track; a row's vector and map cells point at the
    // block's value or at the holder.
    QVector<double> scalarValues;
    QVector<QList<double>> vectorValues;
    QVector<QVariantMap> mapValues;
    QVector<const QList<double>*> vectorCells;
    QVector<const QVariantMap*> mapCells;
    // The sparse merge's second buffer, kept between blocks.
    QVector<quint32> mergedNumbers;
    QVector<quint32> tolerances;
    QVector<QList<double>> vectorDefaults;
    QByteArray rowBytes;
    QByteArray separatorBytes;
    bool rowsToBytes = false;
    // A write of row bytes failed: the file is not committed.
    bool rowWriteFailed = false;
    // The label of a track whose samples could not all be read for the file: it is not committed.
    QString unreadTrack;
};
