/*
 * Builds the host side that set-up and recording tests run against. prepare writes the settings
 * and a fresh session and must run before a bench is built. The constructor creates the simulated
 * sensors, the SensorHost, the record controller and the edition's setup controller, makes each
 * newly connected device start its initial state query, and routes both controllers' message
 * counts into pendingMessages. connectAll then exposes the sensors' ports and waits until every
 * sensor is online and quiet. Each Sensor records the commands it receives through a QSignalSpy,
 * and the free helpers build the token lists that tests compare those recordings with.
 */
#include "SetupBench.h"

#include "Controller/DeviceManager.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "CorvenFactory.h"
#include "Datalayer/CorventeDevice.h"
#include "TestSupport.h"

#include <QtTest>

// The spy exists from construction on, so it records every command, including the initial queries
// sent during connectAll.
SetupBench::Sensor::Sensor(quint64 serial)
    : sensor(serial)
    , commands(&sensor, &SimulatedSensor::commandReceived)
{
}

// Each recorded call is read as the signal's arguments, with the token at index 2 and the payload
// at index 3.
QList<QByteArray> SetupBench::Sensor::tokens() const
{
    QList<QByteArray> out;
    for (const QList<QVariant>& call : commands)
        out << call.at(2).toByteArray();
    return out;
}

QList<QByteArray> SetupBench::Sensor::payloadsOf(const QByteArray& token) const
{
    QList<QByteArray> out;
    for (const QList<QVariant>& call : commands) {
        if (call.at(2).toByteArray() == token)
            out << call.at(3).toByteArray();
    }
    return out;
}

bool SetupBench::prepare(const QString& folder, int edition)
{
    // Retries 900 ms apart: no resend but the ones a test provokes.
    if (!SensorHost::prepare(folder, 0.3))
        return false;
    // No ports are listed yet, so the host finds no sensor until connectAll lists them.
    SensorHost::listSensorPorts({});
    TestSupport::setSetting("selectedApp", edition);
    return true;
}

SetupBench::SetupBench(const QList<quint64>& serials, const QString& firmware)
{
    for (quint64 serial : serials) {
        sensors.push_back(std::make_unique<Sensor>(serial));
        // The firmware is set before any port is listed, so the first firmware query already
        // reports it.
        sensors.back()->sensor.setFirmware(firmware);
    }
    host = std::make_unique<SensorHost>();
    // The record controller is built before the setup controller, the order the header describes.
    record = new RecordController(host->manager, host->measurements);
    setup = CorvenFactory::getSetupController(host->manager, host->measurements);
    // Every device that connects gets its initial state queried.
    QObject::connect(host->manager, &DeviceManager::deviceConnected, setup, &SetupController::queryInitialState);
    // Both controllers write the same field, so pendingMessages holds whichever count was reported
    // last.
    for (AppController* controller : {static_cast<AppController*>(record), static_cast<AppController*>(setup)})
        QObject::connect(controller, &AppController::numberOfMessagesChanged,
                         [this](int count) { pendingMessages = count; });
}

SetupBench::~SetupBench()
{
    // Teardown runs in the reverse order of construction.
    delete setup;
    // The routing controller goes last.
    delete record;
    // The host goes after both controllers, since they were built on its manager and measurements.
    host.reset();
}

bool SetupBench::connectAll()
{
    // Listing all slave paths at once lets the host find every sensor in the same pass.
    QStringList ports;
    for (const auto& s : sensors)
        ports << s->pty.slavePath();
    SensorHost::listSensorPorts(ports);
    // A sensor counts as ready only when the host knows its serial and the device is online with
    // the firmware and state the simulator reports.
    auto ready = [this] {
        for (const auto& s : sensors) {
            CorventeDevice* device = host->manager->getDeviceBySerial(s->sensor.serial());
            if (!device || !device->getOnline() || device->getFirmware() != s->sensor.firmware()
                || device->getState() != CorventeDevice::DeviceState(s->sensor.state()))
                return false;
        }
        return true;
    };
    // The initial queries are answered once no controller has messages left; the bound leaves
    // room for a machine loaded with parallel test runs.
    return QTest::qWaitFor([&] { return ready() && pendingMessages == 0; }, 30000);
}

// The spy is a list of calls, so clearing it lets later token checks start from here.
void SetupBench::clearCommands()
{
    for (const auto& s : sensors)
        s->commands.clear();
}

QList<QByteArray> commandsOnly(const QList<QByteArray>& tokens)
{
    QList<QByteArray> out;
    for (const QByteArray& token : tokens) {
        // Every token starting with "<Get" counts as a query and is dropped.
        if (!token.startsWith("<Get"))
            out << token;
    }
    return out;
}

QList<QByteArray> stateQueryTokens()
{
    return {"<GetLastAddr>", "<GetIsCharging>", "<GetState>", "<GetBatVoltage>", "<GetFeatures>"};
}

// Zero or a negative count gives an empty list.
QList<QByteArray> repeated(const QByteArray& token, int times)
{
    QList<QByteArray> out;
    for (int i = 0; i < times; ++i)
        out << token;
    return out;
}

QByteArray addTrackPayload(quint64 serial, quint16 id, quint16 dsf, bool visible, quint8 configId)
{
    // 8 bytes of serial, 2 of id, 2 of dsf, then a visible byte (0 or 1) and the config id: 14
    // bytes.
    return bigEndian(serial, 8) + bigEndian(id, 2) + bigEndian(dsf, 2) + char(visible ? 1 : 0) + char(configId);
}
