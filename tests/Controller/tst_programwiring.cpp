#include "Controller/SetupController.h"
#include "Corven.h"
#include "CorvenHelper.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/VeskaKit.h"
#include "Datalayer/VeskaKitModel.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"
#include "TestSupport.h"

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

    // In the activity edition: belts of kits and of scan reports reach the belt model, and the
    // kits of a measurement may ask the setup controller to stop their sensors.
    void activityEditionConnections()
    {
        QTemporaryDir session;
        QVERIFY(SensorHost::prepare(session.path() + QStringLiteral("/session"), 0.3));
        TestSupport::setSetting("selectedApp", int(CorvenHelper::VESKA));
        TestSupport::setSetting("VESKA/AutomaticMode", true);
        SimulatedSensor sensor;
        sensor.setFirmware(QStringLiteral("190101120000V1QE"));
        sensor.setState(SimulatedSensor::STATE_RUNNING);
        SimulatedSensorPty pty(&sensor);
        QSignalSpy requests(&sensor, &SimulatedSensor::commandReceived);
        SensorHost::listSensorPorts({pty.slavePath()});
        auto root = std::make_unique<Corven>(Corven::Gui::Skip);
        auto* kits = qobject_cast<VeskaKitModel*>(root->getKitModel());
        QVERIFY(kits);
        QVERIFY(qobject_cast<VeskaKitModel*>(root->getKitInMeasurementModel()));
        HrBeltModel* belts = root->getHrBeltModel();

        kits->createKitQML(QStringLiteral("Anna"), QStringLiteral("a1"), QString(), QStringLiteral("A0B1C2D3E4"),
                           QStringLiteral("Polar H7"), QStringLiteral("t2"));
        QCOMPARE(belts->rowCount(), 1);
        emit root->getSetupController()->HeartBeltFound(QStringLiteral("00:1A:7D:DA:71:13"), QStringLiteral("t2"),
                                                        -60, QStringLiteral("seen"));
        QCOMPARE(belts->rowCount(), 2);

        const quint64 serial = sensor.serial();
        QTRY_COMPARE_WITH_TIMEOUT(CorvenHelper::getInstance()->getDeviceFw(serial), sensor.firmware(), 15000);
        requests.clear();
        VeskaKit kit(0x1);
        kit.setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(serial, 16));
        emit root->getKitInMeasurementModel()->stopKit(&kit);
        const auto switchedOff = [&requests] {
            int count = 0;
            for (const QList<QVariant>& call : qAsConst(requests))
                count += call.at(2).toByteArray() == "<SetFeature>" ? 1 : 0;
            return count;
        };
        // Timed recording off, then recording off.
        QTRY_COMPARE_WITH_TIMEOUT(switchedOff(), 2, 10000);

        root.reset();
        SensorHost::listSensorPorts({});
    }
};

QTEST_GUILESS_MAIN(tst_ProgramWiring)
#include "tst_programwiring.moc"
