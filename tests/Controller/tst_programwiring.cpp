#include "Corven.h"
#include "CorvenHelper.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The composition root as the program builds it: a sensor on a USB port is found, identified
// and queried by the set-up controller, whose replies enter through the record controller;
// the root then shuts down with the sensor still connected.
class tst_ProgramWiring : public QObject
{
    Q_OBJECT

private slots:
    void sensorQueriedOnConnectionThenShutdown()
    {
        QTemporaryDir session;
        QVERIFY(SensorHost::prepare(session.path() + QStringLiteral("/session"), 0.3));
        SimulatedSensor sensor;
        SimulatedSensorPty pty(&sensor);
        QSignalSpy requests(&sensor, &SimulatedSensor::commandReceived);
        SensorHost::listSensorPorts({pty.slavePath()});

        auto root = std::make_unique<Corven>(Corven::Gui::Skip);
        const quint64 serial = sensor.serial();
        QTRY_COMPARE_WITH_TIMEOUT(CorvenHelper::getInstance()->getDeviceFw(serial), sensor.firmware(),
                                  15000);
        QStringList tokens;
        for (const QList<QVariant>& call : qAsConst(requests))
            tokens << QString::fromLatin1(call.at(2).toByteArray());
        QVERIFY2(tokens.contains(QStringLiteral("<GetState>")), qPrintable(tokens.join(' ')));

        // Shutting down with the link open must neither hang nor crash.
        root.reset();
        SensorHost::listSensorPorts({});
    }
};

QTEST_GUILESS_MAIN(tst_ProgramWiring)
#include "tst_programwiring.moc"
