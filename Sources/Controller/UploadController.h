#pragma once

#include "Communication/Messages/ParseDataStream.h"
#include "Communication/Messages/UploadMAT.h"
#include "Controller/AppController.h"
#include "Controller/TransferRate.h"
#include "Datalayer/MeasurementHandle.h"

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QElapsedTimer>
#include <QTimer>

class DeviceManager;
class Kit;
class Measurement;
class MeasurementController;
class ProcessorController;
class RecordController;
class SetupController;
class UploadDataPages;
class UploadHeader;

// Fetches recorded measurements from the sensors' flash into stored measurements.
//
// Per sensor: the allocation table (UploadMAT) tells where a measurement lies; the requested
// measurement waits as a pending upload of the sensor until the table has arrived and no other
// upload of that sensor runs; then its header page (UploadHeader, which announces the tracks to
// the measurement controller) and its data pages (UploadDataPages) go out on the engine's queue
// of that sensor. A sensor runs one upload at a time; different sensors upload at the same time,
// but a measurement asked of several sensors starts on none of them before all their tables are
// in: a sensor that no longer holds it is reported first, and the sensors whose data of it are
// stored already are then not read again.
// Progress and speed over all uploads go to the notification hub every 100 ms; while a sensor
// lets its upload's requests time out, each report names it on a line of its own, until it
// answers again or its upload ends (a data upload asks again every 120 s, 20 tries in all).
//
// An upload ends either done (its last data page arrived: the sensor's track list is saved and
// the sensor marked uploaded) or failed (the table, the header or the data pages could not be
// read, the sensor no longer holds the measurement, a page's sample records could all not be
// stored, the sensor went away, the start was refused, its measurement is no longer listed, or
// the uploads were cancelled). A failure is reported at once as progress -1 with a text naming
// the sensor, is never counted as done,
// and the last report of such a run is -2 with every failed sensor and its reason instead of
// "all uploads done", so that a window's progress dialog ends with it. A failed upload leaves
// no partial data behind; when the sensor's data of that measurement had been uploaded before,
// that stored data is kept aside during the new upload and put back, unchanged, when the new
// upload fails.
//
// Everything runs on the main thread, where the engine drives the upload messages (their
// retry timers, flags and track maps); only the storing of data pages runs on each data
// message's decoder thread, which a failed upload stops before its partial data go.
class UploadController : public AppController
{
    Q_OBJECT
public:
    struct upload
    {
        quint64 measurementID = 0;
        float progress = 0;
    };

    UploadController(DeviceManager* devManager, MeasurementController* measurementController,
                     RecordController* recordController, ProcessorController* processorController);
    ~UploadController() override;

    void setSetupController(SetupController* controller) { setupController = controller; }

    UploadMAT* matUploader(quint64 deviceSerial);
    // The header's tracks go into `host`, the measurement the upload holds.
    UploadHeader* headerUploader(quint64 deviceSerial, Measurement* measurement, Measurement* host);
    UploadDataPages* dataUploader(quint64 deviceSerial, Measurement* measurement);

    // For the screens and tests: what is waiting, running and finished right now.
    QList<quint64> pendingMeasurements(quint64 deviceSerial) const { return pendingUploads.values(deviceSerial); }
    QMap<quint64, upload> runningUploads() const { return activeUploads; }
    bool isProgressReportRunning() const { return progressReportTimer.isActive(); }
    // What keeps the sensor's data from arriving now: "the sensor is not answering" while its
    // upload asks again, or why its last upload failed; empty when nothing does. The serial as
    // hexadecimal text.
    Q_INVOKABLE QString sensorTrouble(const QString& deviceSerial) const;

public slots:
    void uploadMeasurement(Measurement* measurement);
    void uploadVeskaMeasurement(Measurement* measurement, bool forceUpload);
    void uploadKit(quint64 measurementID, Kit* kit);
    void cancelAllUploads(Measurement* measurement);
    // Ends the measurement's waiting and running uploads as failed, each reported with the
    // reason; the number ended.
    int stopUploads(Measurement* measurement, const QString& reason);
    int stopUploadsOf(quint64 measurementId, const QString& reason);
    void uploadMatFromDevice(quint64 deviceSerial);
    // False when the gate for new work refused it (reported as the upload's failure).
    bool scheduleUpload(quint64 deviceId, quint64 measurementId);
    bool CheckPendingUploads(quint64 deviceSerial);
    bool uploadMeasurementFromDevice(quint64 deviceSerial, quint64 measurementID);
    void uploadMeasurementNoData(quint64 deviceSerial, quint64 measurementID);
    void deviceMATcomplete(quint64 deviceSerial, MeasurementAddressMap measurementsOnDevice);
    void uploadPageDone(quint64 deviceSerial, quint64 measurementID, quint32 address, float progress);
    void removeFromActiveUploads(quint64 deviceSerial, quint64 measurementID);
    void refreshDeviceState(quint64 deviceSerial, quint64 measurementID);
    void reportProgressToGUI();
    void uploadMATfromAllDevices();
    void getLastAddress();
    void deleteAllDataBlocks();

signals:
    void uploadDone(quint64 deviceSerial, quint64 measurementID);
    void uploadAborted(quint64 deviceSerial, quint64 measurementID);
    void abortAllUploadMessages();
    // sensorTrouble() of the sensor changed.
    void sensorTroubleChanged(QString deviceSerial, QString trouble);

private:
    // The messages and the state of a device's running upload.
    struct Run
    {
        QPointer<UploadHeader> header;
        QPointer<UploadDataPages> data;
        // Taken at the start and held until the clean-up: the measurement the pages go into,
        // whatever a rescan lists meanwhile.
        MeasurementHandle host;
        // The device's earlier upload of this measurement is kept aside until this one is done.
        bool keptPrevious = false;
        // Of the last page, passed to the measurement once a re-upload is done.
        quint32 lastPageAddress = 0;
    };
    struct Failure
    {
        quint64 measurementID = 0;
        QString reason;
    };

    void dataUploadDone(quint64 deviceSerial, quint64 measurementID);
    // Ends the upload's use of the measurement: its partial data go, data kept aside come back.
    static void cleanupAbortedUpload(quint64 deviceSerial, Measurement* host);
    // Another session is chosen: running uploads end now, while their files are still this
    // session's; waiting ones are dropped.
    void stopForSessionChange(const QString& reason);
    // Why the records that the data pages delivered cannot count as stored; empty when they
    // can. A single dropped record is noise on the link and is not resent by the sensor, but
    // a page of which nothing could be stored is a loss.
    static QString recordLoss(const ParseDataStream::RecordTally& tally);
    // Writes the device's track list and tracks (up to kSaveThreads tracks at once); false when
    // any of them could not be written.
    static constexpr int kSaveThreads = 8;
    bool saveUploadedData(Measurement* host, quint64 deviceSerial);
    void tableRequestEnded(quint64 deviceSerial);
    void checkAllPendingUploads();
    // A measurement asked of several sensors starts on none of them until every one's table is
    // in, so that a sensor no longer holding it is told before anything is read again.
    bool awaitsTables(quint64 measurementID) const;
    // Reports the sensors asked for the measurement whose table lacks it and then leaves out
    // those whose data of it are stored; whether any lacked it.
    bool dropSensorsWithout(quint64 measurementID);
    // Ends the device's running upload of that measurement as failed; false when none runs.
    bool failRunningUpload(quint64 deviceSerial, quint64 measurementID, const QString& reason);
    // Drops every pending upload of the device as failed (its table could not be read).
    void failPendingUploads(quint64 deviceSerial, const QString& reason);
    void reportFailure(quint64 deviceSerial, quint64 measurementID, const QString& reason);
    // Keeps in a run's record how its upload ended without all its data (runEnding).
    void noteRunUploadEnd(quint64 measurementID);
    // Takes the message out of the queue if it is still waiting there, else asks it to abort.
    void stopMessage(Message* message);
    void dropMessageLinks(QObject* message);
    QString offlineOr(quint64 deviceSerial, const QString& reason) const;
    // A message of the device's upload timed out and is asked again: the reports name the
    // sensor until it answers or its upload ends.
    void sensorSilent(quint64 deviceSerial);
    void sensorAnswered(quint64 deviceSerial);
    // Why a message of the upload was given up: a sensor that stopped answering says so.
    QString silentOr(quint64 deviceSerial, const QString& reason) const;
    Measurement* hostMeasurement(quint64 measurementID) const;
    void setTrouble(quint64 deviceSerial, const QString& trouble);

    QTimer progressReportTimer;
    RecordController* recordController = nullptr;
    ProcessorController* processorController = nullptr;
    SetupController* setupController = nullptr;
    QMultiMap<quint64, quint64> pendingUploads;
    QMap<quint64, upload> activeUploads;
    // One entry per finished upload of the run, several per device.
    QMultiMap<quint64, upload> completedUploads;
    QString UploadedMeasurementName;
    quint64 measurementToUpload = 0;
    QElapsedTimer timing;
    double averageUploadSpeed = 0;
    // Page data received by all running uploads together; reset with the run's last report.
    TransferRate rate;
    QElapsedTimer rateClock;

    QMap<quint64, Run> runs;
    // Allocation-table requests on their way, per device.
    QMap<quint64, int> tableRequests;
    // Why uploadMeasurementFromDevice did not start.
    QString startFailure;
    // Devices whose upload failed since the last final report.
    QMap<quint64, Failure> failedUploads;
    // How the uploads that fail now end for the record of a run: "failed", "stopped" by the
    // operator, or empty where the record is not to be written (deleted, session left).
    QString runEnding = QStringLiteral("failed");
    // Devices whose upload messages time out now (their requests are being sent again).
    QSet<quint64> silentSensors;
    // sensorTrouble() per device; cleared by its next upload request or a done upload.
    QMap<quint64, QString> troubles;
};
