#pragma once

#include "Controller/ProcessorController.h"
#include "DSP/VeskaProcessor.h"
#include "WorkGate.h"

#include <QFlags>
#include <QString>

#include <memory>

class MeasurementController;
class RecordController;
class SensorHost;
class UploadController;

// A processor of the program's class Base whose run waits at `gate` first thing on the pool,
// where it holds its measurement and that measurement's data and has written nothing yet.
template <class Base>
class HeldRun : public Base
{
public:
    explicit HeldRun(std::shared_ptr<Gate> gate) : gate(std::move(gate)) {}
    void startProcessing() override
    {
        gate->pass();
        Base::startProcessing();
    }

private:
    std::shared_ptr<Gate> gate;
};

// The program's activity processor whose kit `kit` (every kit when empty) waits at `gate` on
// the pool before it is processed, in a run of all kits as in a run of one.
class HeldKitRun : public VeskaProcessor
{
public:
    HeldKitRun(std::shared_ptr<Gate> gate, QString kit) : gate(std::move(gate)), heldKit(std::move(kit)) {}
    void startProcessKit(bool forceProcess, QString kitIDString) override
    {
        if (heldKit.isEmpty() || kitIDString == heldKit)
            gate->pass();
        VeskaProcessor::startProcessKit(forceProcess, kitIDString);
    }

private:
    std::shared_ptr<Gate> gate;
    QString heldKit;
};

// The program's processor controller, whose runs can be held: once a gate is given, each
// quaternion or common processor run started from then on is a HeldRun at that gate, and once a
// kit gate is given, each activity processor a HeldKitRun.
class HeldProcessorController : public ProcessorController
{
public:
    using ProcessorController::ProcessorController;
    void holdRunsAt(std::shared_ptr<Gate> gate) { runGate = std::move(gate); }
    // The kit's id in hexadecimal text; empty: every kit.
    void holdKitsAt(std::shared_ptr<Gate> gate, const QString& kit = QString())
    {
        kitGate = std::move(gate);
        heldKit = kit;
    }
    // Processors made so far.
    int made = 0;

protected:
    Processor* makeProcessor(AvailabeProcessors id) override;

private:
    std::shared_ptr<Gate> runGate;
    std::shared_ptr<Gate> kitGate;
    QString heldKit;
};

// A temporary session and the controllers on it, wired as the composition root wires them: the
// measurement controller, the processor controller it knows as its own, and the upload controller
// on a sensor host's device manager. Tests that must meet work midway hold it with WorkGate.
class SessionControllers
{
public:
    enum Part { Processors = 0x1, Uploads = 0x2 };
    Q_DECLARE_FLAGS(Parts, Part)

    // A fresh, empty session at `folder` (emptied first), listed alone and chosen. With
    // `clearSettings` every setting goes first; else they stay (writing the program's defaults
    // takes seconds).
    static bool useSession(const QString& folder, bool clearSettings = false);

    struct TwoSessions
    {
        QString a;
        QString b;
    };
    // Two sessions the program made, "<root>/a/" listed first and chosen, "<root>/b/" second.
    // b holds an older record of `id` with the sensor `serial`, labelled `label`, as a copied
    // session folder would: saved before anything of a, so any later save in a is newer.
    static bool useTwoSessions(const QString& root, quint64 id, quint64 serial, const QString& label,
                               TwoSessions* made);

    // The measurement controller is `measurements` when given (a sensor host's), else one of
    // its own. Uploads need `host`; `record` is the record controller built before them.
    explicit SessionControllers(Parts parts = {}, SensorHost* host = nullptr,
                                MeasurementController* measurements = nullptr, RecordController* record = nullptr);
    // Ends as the program does: uploads and processing first, then the pool's work is waited
    // for, then the listed measurements are freed with their controller.
    ~SessionControllers();
    SessionControllers(const SessionControllers&) = delete;
    SessionControllers& operator=(const SessionControllers&) = delete;

    // A processor controller of the test's own kind, wired in place of the one the parts made.
    void useProcessors(std::unique_ptr<ProcessorController> controller);
    // Ends the processor controller (and so its runs) now; the rest stays.
    void endProcessors();

    // The processors the parts made (a HeldProcessorController), null else.
    HeldProcessorController* heldProcessors() const;

    MeasurementController* measurements = nullptr;
    std::unique_ptr<ProcessorController> processors;
    std::unique_ptr<UploadController> uploads;

private:
    std::unique_ptr<MeasurementController> ownMeasurements;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SessionControllers::Parts)
