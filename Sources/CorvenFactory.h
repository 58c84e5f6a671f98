#pragma once

#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"

#include <QObject>
#include <QString>

#include <atomic>

class DeviceManager;
class DevicesModel;
class KitModel;
class Measurement;
class MeasurementController;
class MeasurementExporter;
class QThread;
class SetupController;

// Makes the objects whose class depends on the edition or whose thread matters. Tracks and track
// lists are built on the calling thread and handed to the track thread ("TrackThread"); without
// a registered thread they stay on the calling thread. One instance, never deleted.
class CorvenFactory : public QObject
{
    Q_OBJECT
public:
    static CorvenFactory* instance();

    // Keeps the thread that receives tracks and gives it its name; the factory itself stays.
    void registerWorkerThread(QThread* workerThread, QString ThreadName);
    QThread* getWorkerThread() const { return workerThread; }

    // The track of that id, on the track thread; the caller owns it.
    static Track* constructTrackFromID(Track::TrackIDs id);
    // A new, empty track list of the device in the measurement, on the track thread; the caller
    // owns it. `dataPath` is the data folder of the measurement's session (none: the selected one).
    static TrackList* constructTrackList(quint64 deviceSerial, quint64 measurementId,
                                         const QString& dataPath = QString());
    // The kit model of the edition in `selectedApp`, without parent; the caller owns it.
    // With isKitInMeasurement it shows the kits of one measurement, else every stored kit.
    static KitModel* getKitModel(bool isKitInMeasurement, DevicesModel* devModel,
                                 MeasurementController* measurementController);
    // The setup controller of the selected edition (raw-data and running editions have their
    // own); the caller owns it.
    static SetupController* getSetupController(DeviceManager* devManager,
                                               MeasurementController* measurementController);

    // The exporter of a measurement type, a child of the measurement: activity (1), running (3)
    // and bed-sensor (5) measurements have their own, every other type the generic one.
    static MeasurementExporter* constructExporter(Measurement* measurement, qint32 measurementType);

    // Hands an object built on the calling thread to the track thread.
    static void moveToWorkerThread(QObject* object);

private:
    CorvenFactory() = default;

    static std::atomic<CorvenFactory*> m_Instance;
    QThread* workerThread = nullptr;
};
