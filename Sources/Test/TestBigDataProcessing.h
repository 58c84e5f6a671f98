#pragma once

#include "Test/TestCase.h"

#include <QPointer>

#include "Datalayer/Measurement.h"

// Generates a week of activity data (64 Hz) for the first kit of the kit model: a 5 Hz sine on
// the three accelerometer axes of the hip and backpack sensors and a heart rate every 128th
// sample, saved and marked uploaded, so that processing, plots and exports can take it on.
// Blocks the main thread while it adds the samples.
class TestBigDataProcessing : public TestCase
{
    Q_OBJECT
public:
    static constexpr qint64 kSamples = 38707200; // seven days at 64 Hz
    static constexpr int kRate = 64;
    static constexpr int kHeartRateStep = 128;

    TestBigDataProcessing(QObject* parent, TestController* runner);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcBigDataVESKA; }

    Measurement* generatedMeasurement() const { return activeMeasurement; }
    // The accelerometer value of sample i.
    static double sampleValue(quint32 i);

private:
    QPointer<Measurement> activeMeasurement;
};
