#pragma once

#include "SensorBench.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"

#include <QByteArray>
#include <QList>
#include <QSignalSpy>

#include <memory>
#include <vector>

class RecordController;
class SetupController;

// The host side as the composition root builds it for set-up and recording (the record
// controller first, then the setup controller of the edition), with simulated sensors on
// pseudo-terminals, each with a record of the commands it received.
class SetupBench
{
public:
    struct Sensor
    {
        explicit Sensor(quint64 serial);
        // Tokens of the commands received, in order.
        QList<QByteArray> tokens() const;
        // The payloads received with that token, in order.
        QList<QByteArray> payloadsOf(const QByteArray& token) const;

        SimulatedSensor sensor;
        SimulatedSensorPty pty{&sensor};
        QSignalSpy commands;
    };

    // Settings with the program's defaults and `edition` as selectedApp, a fresh session in
    // `folder`, link intervals scaled to 0.3. Call before building a bench; settings that the
    // controllers read at construction may be written after it.
    static bool prepare(const QString& folder, int edition);

    // Sensors with these serials and firmware texts (one per serial), not yet plugged in.
    SetupBench(const QList<quint64>& serials, const QString& firmware);
    ~SetupBench();

    // Lets the host find every sensor and waits until all are online and their first state
    // and firmware queries are answered.
    bool connectAll();
    // Forgets the commands received so far.
    void clearCommands();
    Sensor& at(int index) { return *sensors.at(size_t(index)); }

    std::vector<std::unique_ptr<Sensor>> sensors;
    std::unique_ptr<SensorHost> host;
    RecordController* record = nullptr;
    SetupController* setup = nullptr;
    // Queued and pending messages of all controllers, as the engine last counted them.
    int pendingMessages = 0;
};

// The tokens without the queries ("<Get...>"): the commands that change a sensor.
QList<QByteArray> commandsOnly(const QList<QByteArray>& tokens);
// The queries of one state request for a sensor that is not charging, in order.
QList<QByteArray> stateQueryTokens();
// The token `times` times.
QList<QByteArray> repeated(const QByteArray& token, int times);
// The payload of an "<AddTrack>" request.
QByteArray addTrackPayload(quint64 serial, quint16 id, quint16 dsf, bool visible, quint8 configId);
