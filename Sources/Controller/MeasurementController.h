#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>

class FilteredMeasurementsModel;
class Measurement;
class MeasurementsModel;
class NotificationHub;
class ParseHeader;
class ProcessorController;
class QTimer;
class TrackList;

// The registry of measurements: those stored on this host (one model, four filtered views)
// and, per sensor, those its flash allocation table announced. It applies what uploads find to
// the host measurement, starts exports and unpacks the sample-data archive. Lives on the main
// thread; only extractSampleData runs on the pool.
class MeasurementController : public QObject
{
    Q_OBJECT
    // From leaveSession() until sessionLeft().
    Q_PROPERTY(bool leavingSession READ isLeavingSession NOTIFY leavingSessionChanged)
public:
    MeasurementController();
    ~MeasurementController() override;

    // --- Host registry ---
    Q_INVOKABLE MeasurementsModel* getMeasurementsOnHostModel() const { return measurementsOnHostModel; }
    Q_INVOKABLE FilteredMeasurementsModel* getFilteredMeasurementsModel() const { return filteredMeasurementsModel; }
    Q_INVOKABLE FilteredMeasurementsModel* getFilteredMeasurementsPendingModel() const
    {
        return filteredMeasurementsPendingModel;
    }
    Q_INVOKABLE FilteredMeasurementsModel* getFilteredMeasurementActiveModel() const
    {
        return filteredMeasurementsActiveModel;
    }
    Q_INVOKABLE FilteredMeasurementsModel* getFilteredMeasurementsFinishedModel() const
    {
        return filteredMeasurementsFinishedModel;
    }
    // Null for a row outside the host model.
    Q_INVOKABLE Measurement* getMeasurementOnHostByIndex(int index) const;
    // Null (logged) for an unknown id. While a rescan runs, the measurements listed before it
    // are found too, until the scan lists them again. Only ever one of the session chosen now.
    Measurement* getMeasurementOnHostById(quint64 id) const;
    QList<Measurement*> getMeasurementsOnHost() const;
    QList<quint64> getDeviceSerialsInMeasurement(quint64 id) const;
    // The listed object that a measurement held by work stands for now: itself, or once a
    // rescan listed a newer file of it in its place, the object listed under its id (null when
    // none is). The ends of work put their record changes there.
    Measurement* listedFor(Measurement* held) const;
    // The device's track list of the host measurement, made when missing; null (logged) when
    // the measurement is unknown.
    TrackList* getTrackList(quint64 MeasurementId, quint64 DeviceSerial);
    QVariant getMeasurementAttribute(quint64 MeasurementId, QString Key, QString DefaultValue) const;
    bool isLeavingSession() const { return leaving; }
    // Deletes a measurement the program made and no longer wants, whether listed or set aside by
    // a running scan (whose end does not list it again): empty when its record and data went,
    // else why not. One of another session is left alone.
    QString eraseMeasurement(Measurement* measurement);
    // Work on the session's files that holds no measurement (a cloud transfer): while `running`
    // gives true, a session being left is not left yet. Asked on this thread; dropped with `owner`.
    void addSessionWork(QObject* owner, std::function<bool()> running);

    // --- Measurements on sensors ---
    MeasurementsModel* getMeasurementsOnDeviceModel(quint64 serial);
    // Null (logged) when the sensor has no model or the row does not exist.
    Measurement* getMeasurementOnDeviceByIndex(quint64 serial, int index) const;
    Measurement* getMeasurementOnDeviceById(quint64 serial, quint64 id) const;
    // Empties the sensor's list before its table is read again; its measurements go.
    void clearMeasurementsOnDevice(quint64 serial);

public slots:
    // A new, unlisted measurement with a fresh id, owned by the program.
    Measurement* generateMeasurementOnHost();
    // Lists it (row 0) when its type is the selected edition. Takes the measurement: one it does
    // not list (another edition, or an id listed already) goes on a later pass of the event
    // loop, and false tells the caller to stop using it.
    bool addMeasurementOnHostToList(Measurement* measurement);
    // As above for one read from the session folder: during a reload a file that did not change
    // since the earlier list keeps that list's object of the same session folder, which screens
    // and running work may hold.
    void addLoadedMeasurement(Measurement* measurement);
    // Lists the measurement of that id: the one listed (or set aside by a running scan), else
    // the stored record, else a new empty one, saved. A stored record is never overwritten.
    void addMeasurementOnHost(quint64 id);
    // Empties the host list and refills it from the session folder on the pool. Measurements of
    // the earlier list that the scan does not list again go when the last running scan ends,
    // unless work uses them (Measurement::isInUse): those go once released, and one held in
    // this session stays listed meanwhile (its file is not written yet, or went from under it).
    void reloadStorables();
    // Before another session is chosen (or the one in use is deleted): sessionLeaving() at once
    // tells the work on this session (set-ups, live streams, uploads, processing runs, exports,
    // the magnetometer calibration, cloud transfers) to end; sessionLeft() follows on a later pass
    // of the event loop once none of the session's measurements is in use and no session work
    // runs. Only then may another session be chosen. A call while leaving changes nothing.
    Q_INVOKABLE void leaveSession(bool deletingSession = false);
    void reloadStorablesFinished();
    // Loads one measurement file when the id is not listed.
    void scanMeasurement(quint64 id);
    void setAttribute(QString MeasurementIdString, QString Key, QVariant Value);
    void setProcessorController(ProcessorController* controller) { processorController = controller; }
    ProcessorController* getProcessorController() const { return processorController; }

    // One entry of a sensor's allocation table; a known id is ignored.
    void foundCompleteMeasurement(quint64 DeviceSerial, quint64 MeasurementId, quint32 StartAddress,
                                  quint32 StopAddress);

    // What the header and data uploads find.
    void DeviceTrackFound(quint64 DeviceSerial, quint64 MeasurementId, quint16 trackID, quint8 dataWidth,
                          quint16 downSampling, quint8 configIndex);
    void trackListComplete(quint64 DeviceSerial, quint64 MeasurementId);
    // The same for the measurement that an upload or a live stream holds: a rescan may list
    // another object under its id meanwhile (a newer file).
    void deviceTrackFoundIn(Measurement* measurement, quint64 DeviceSerial, quint16 trackID, quint8 dataWidth,
                            quint16 downSampling, quint8 configIndex);
    void trackListCompleteIn(Measurement* measurement, quint64 DeviceSerial);
    // The header's tracks, their end and the sampling rate go into `into` from now on.
    void followHeader(ParseHeader* header, Measurement* into);
    void BaseFrequencyFound(quint64 DeviceSerial, quint64 MeasurementId, quint16 baseFrequency);
    void uploadPageDone(quint64 DeviceSerial, quint64 MeasurementId, quint32 Address, float progress);
    void saveMeasurementStateToDisk(quint64 DeviceSerial, quint64 MeasurementId);
    void releaseMeasurementData(quint64 DeviceSerial, quint64 MeasurementId);

    // Serials as hex text, track ids as decimal text; dropped while another export is starting.
    void exportMeasurement(Measurement* measurement, QVariantList devsToExport, QVariantList tracksToExport);
    void exportMeasurement(Measurement* measurement);
    // Unpacks "sampledata.zip" beside the program into the session's data folder on the pool.
    void loadSampleData();
    // Pool thread: only entries that stay inside the data folder are written.
    void extractSampleData(QString path);

signals:
    void newMeasurementFound(quint64 DeviceSerial, quint64 MeasurementId);
    void DeviceTrackListChanged(quint64 DeviceSerial, quint64 MeasurementId, TrackList* trackList);
    void measurementsChanged();
    void extractedSampleData();
    // The reason is what ended work says: "another session was chosen" or "the session was deleted".
    // A listed measurement's record and data were deleted.
    void measurementErased(quint64 measurementId);
    void sessionLeaving(QString reason);
    void sessionLeft();
    void leavingSessionChanged();

private:
    MeasurementsModel* measurementsOnHostModel = nullptr;
    FilteredMeasurementsModel* filteredMeasurementsModel = nullptr;
    FilteredMeasurementsModel* filteredMeasurementsPendingModel = nullptr;
    FilteredMeasurementsModel* filteredMeasurementsActiveModel = nullptr;
    FilteredMeasurementsModel* filteredMeasurementsFinishedModel = nullptr;
    QMap<quint64, MeasurementsModel*> measurementsOnDeviceModels;
    ProcessorController* processorController = nullptr;
    // Keeps two export requests from overlapping while they start; only ever tried.
    QMutex exportMutex;
    NotificationHub* notificationHub = nullptr;
    // The earlier list's measurements during a reload, by id, until listed again or freed.
    // Guarded: a holder may delete one meanwhile.
    QHash<quint64, QPointer<Measurement>> setAside;
    // Earlier objects replaced by a newer file, or kept past a reload's end while in use.
    QList<QPointer<Measurement>> superseded;
    int scansRunning = 0;

    // Polled while leaving: emits sessionLeft() once the left session's work has ended.
    void checkSessionLeft();
    bool leaving = false;
    QTimer* leaveTimer = nullptr;
    // Every measurement of the session at the moment of leaving.
    QList<QPointer<Measurement>> leftBehind;
    QList<QPair<QPointer<QObject>, std::function<bool()>>> sessionWork;

    // The end of the last running scan: what it did not list again goes.
    void dropSetAside();
    // A kept measurement's last hold ended.
    void freeReleased();
    // Out of the program: its file may be another session's, or newer than it.
    static void free(Measurement* measurement);
    void relayErased();
    // Read from or made in the data folder of the session chosen now.
    static bool ofChosenSession(const Measurement* measurement);
};
