#pragma once

#include "Controller/AppController.h"
#include "Datalayer/MeasurementHandle.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>

class DeviceManager;
class LiveStreamParseHeader;
class Measurement;
class MeasurementController;
class ParseLiveStream;
class ProcessorController;

// Streams sensors live into a measurement that exists on the host: switches the live feature
// on per sensor (USB, Bluetooth, or whichever link a WiFi-bridged sensor reports), attaches a
// header and a packet listener to each streaming sensor so that its samples land in the
// measurement's tracks, pings the sensors every 10 s so that their streams stay up, saves the
// measurement every 5 s and switches streaming off again.
//
// Sensors are stopped one by one or all at once; the pings and the periodic saves go on while
// any sensor still streams. The listeners belong to the engine's listening lists; the maps
// below only name them and are checked against those lists before a listener is touched,
// since the engine disposes of a header listener once it found its header and of every
// listener of a sensor that disconnects.
class LiveController : public AppController
{
    Q_OBJECT
public:
    static constexpr int kStreamKeepAliveIntervalMs = 10000;
    static constexpr int kMeasurementSaveIntervalMs = 5000;

    LiveController(DeviceManager* devManager, MeasurementController* measurementController,
                   ProcessorController* processorController);
    ~LiveController() override;

    void setupLiveDevice(quint64 dev, bool streamTimeout);
    void stopDeviceLiveStream(quint64 device);
    // Saves the current measurement and its track lists, on the calling thread.
    void parallelSaveStreamData();
    // The serials of the current measurement as the measurement controller knows them.
    QList<quint64> getCurrentLiveDevices();

    bool isStreaming() const { return isRunning; }
    Measurement* getCurrentLiveMeasurement() const { return currentLiveMeasurement; }
    // Sensors whose packet listener is still listening, in serial order.
    QList<quint64> getStreamingDevices() const;

public slots:
    // An empty device text streams every sensor of the measurement.
    void startLiveStream(Measurement* measurement, QString device = QString());
    // An empty device text stops every streaming sensor.
    void stopLiveStream(QString device = QString());
    void streamStopped(quint64 devSerial);
    void sendStreamKeepAlive();
    void AddLiveTrack(quint64 deviceSerial, quint64 measurementID, quint16 trackID,
                      quint8 dataWidth, quint16 downSampling, quint8 configIndex);
    void saveStreamDataToMeasurement();
    void chooseWifiLivestreamSource(quint64 dev, quint8 connectedInterfaces);

signals:
    void newScalarLiveValue(quint16 id, double value);
    void newVectorLiveValue(quint16 id, QList<double> values);
    void newQuaternion(quint32 number, QList<double> values);

private:
    // The measurement's sensors, then any streaming sensor that it does not list: the ones
    // pinged, and the ones a stop of all reaches.
    QList<quint64> getMeasurementAndStreamingDevices();
    // Queues a command; one the engine refuses (sensor unknown or offline) is dropped here.
    void queue(Message* message);
    bool isListening(quint64 serial, Message* listener) const;
    // Ends the listener when the engine still holds it.
    void endListener(quint64 serial, Message* listener);
    void stopTimers();
    // The held measurement's track list of the sensor is filled by its stream: no load
    // replaces it until the stream stops.
    void beginFill(quint64 dev);
    void endFill(quint64 dev);
    static void saveStreamData(Measurement* measurement);
    // Another session is chosen: the streams stop and their data are saved while the files are
    // still this session's.
    void stopForSessionChange(const QString& reason);

    ProcessorController* processorController = nullptr; // held for later use; may be null
    QTimer streamKeepAliveTimer;
    QPointer<Measurement> currentLiveMeasurement;
    // While any sensor streams into it: the parsers write into its track lists.
    MeasurementHandle liveHold;
    // Sensors whose track list in liveHold a stream fills (one use each).
    QList<quint64> liveFills;
    QMap<quint64, LiveStreamParseHeader*> parseHeaderMessages;
    QMap<quint64, ParseLiveStream*> parseStreamMessages;
    QTimer measurementSaveTimer;
    bool isRunning = false;
    // The last background save; a tick while it runs is skipped, and destruction waits for it.
    QFuture<void> backgroundSave;
};
