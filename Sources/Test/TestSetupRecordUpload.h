#pragma once

#include "Test/TestCase.h"

class Measurement;

// Sets every connected sensor up with raw inertial and pressure tracks, records for a fixed
// time, uploads and checks the sample count of every uploaded track of the first sensor whose
// upload completes against the recording time. Settings file keys: RecordTime,
// SecondsTolerance, SamplingFrequency, DownSampleMagneto, DownSamplePressure.
class TestSetupRecordUpload : public TestCase
{
    Q_OBJECT
public:
    TestSetupRecordUpload(QObject* parent, TestController* runner);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcSetupRecordUpload; }

    int recordTimeSeconds() const { return sRecordTime; }
    int samplingFrequency() const { return sSamplingFreq; }

public slots:
    void Part2();
    void Part3();
    void rememberLastMeasurement(qulonglong measurementId);
    void Part4(qulonglong devSer);
    void Part5(qulonglong DeviceSerial, qulonglong MeasurementId);
    void checkResult(qulonglong DeviceSerial);

private:
    // The host measurement of the recording; null (and the test failed) when there is none.
    Measurement* recordingMeasurement();

    quint64 lastMeasurementId = 0;
    qint32 nrOfCompleteTracks = 0;
    qint32 nrOfIncompleteTracks = 0;
    qint32 sRecordTime = 120;
    qint32 sSecondsTolerance = 6;
    qint32 sSamplingFreq = 1000;
    qint32 sDownSampleMagneto = 5;
    qint32 sDownSamplePressure = 100;
    bool recordFailureConnected = false;
};
