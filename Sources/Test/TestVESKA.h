#pragma once

#include "Test/TestCase.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include "Datalayer/Track.h"

#include "Datalayer/Measurement.h"

// Endurance loop of the activity edition: every iteration makes a measurement of the online
// activity kits, records a timed window, checks that the sensors are idle afterwards, uploads
// and checks the raw accelerometer tracks of every uploaded sensor against the window.
// Settings file keys: RecordTime, StopWhileRecording, Iterations, SecondsTolerance.
class TestVESKA : public TestCase
{
    Q_OBJECT
public:
    // Samples per second of the activity edition.
    static constexpr int kActivityRate = 64;
    // An awaited upload that reports nothing for this long fails the test.
    static constexpr int kUploadWatchdogMs = 10 * 60 * 1000;

    TestVESKA(QObject* parent, TestController* runner);

    bool checkPreconditions() override;
    TestType Id() const override { return TcVESKA; }

    bool checkTrack(quint64 serial, Track::TrackIDs trackId, quint32 minimum);
    void nexIteration();

public slots:
    void run() override;
    void Part1();
    void Part2();
    void StopRecording();
    void checkAllDevicesAreIdle();
    void checkResult(qulonglong DeviceSerial, qulonglong MeasurementId);
    void disconnectFail(qulonglong DeviceSerial);
    void uploadAborted(qulonglong serial, qulonglong measurementId);
    void uploadDidNotHappen();

private:
    // Seconds the sensors were asked to record in this iteration.
    qint64 recordedSeconds() const;

    QElapsedTimer measureUploadTime;
    quint16 nrOfTracks = 0;
    quint16 sRecordTime = 30;
    quint16 sStartDelay = 10;
    quint16 sUploadDelay = 10;
    quint16 sCheckStateDelay = 10;
    quint16 sStateUpdateDelay = 10;
    bool sWipeDevices = false;
    bool sDoUpload = true;
    bool sStopWhileRecording = false;
    qint32 sIterations = 300;
    qint32 sSecondsTolerance = 6;
    QSet<quint64> ExpectedUploadSerials;
    QSet<quint64> ExpectedIdleDevices;
    QPointer<Measurement> activeMeasurement;
    QTimer WaitUploadTimer;
    bool failureSignalsConnected = false;
};
