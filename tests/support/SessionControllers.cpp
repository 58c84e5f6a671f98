/*
 * Prepares sessions on disk through the program's helper and builds the measurement, processor and
 * upload controllers a test asks for. The measurement controller is either a given shared one or
 * one owned here. HeldProcessorController swaps the processors it makes for gated subclasses once
 * gates are set. Teardown undoes the wiring in dependency order: uploads, then processors, then
 * the thread pool's pending work and deferred deletions. Only after that are the measurements of
 * an owned controller freed.
 */
#include "SessionControllers.h"

#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/UploadController.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "DSP/CommonProcessor.h"
#include "DSP/QuaternionProcessor.h"
#include "SensorHost.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QThreadPool>
#include <QUrl>

namespace {
// Generous: the pool may still run a long processing run's end on a loaded machine.
constexpr int kPoolEndMs = 120000;

QString url(const QString& folder)
{
    return QUrl::fromLocalFile(folder).toString();
}
} // namespace

Processor* HeldProcessorController::makeProcessor(AvailabeProcessors id)
{
    // The base builds the real processor, which is counted only when one was actually made.
    Processor* program = ProcessorController::makeProcessor(id);
    if (program)
        ++made;
    // The kit gate is checked first, so an activity processor becomes a HeldKitRun whether or not
    // a run gate is set.
    if (kitGate && qobject_cast<VeskaProcessor*>(program)) {
        // Replaced rather than wrapped: the held run is a new object of the gated subclass.
        delete program;
        return new HeldKitRun(kitGate, heldKit);
    }
    if (!runGate)
        return program;
    Processor* held = nullptr;
    if (qobject_cast<QuaternionProcessor*>(program))
        held = new HeldRun<QuaternionProcessor>(runGate);
    else if (qobject_cast<CommonProcessor*>(program))
        held = new HeldRun<CommonProcessor>(runGate);
    // Any other kind of processor, or a null from the base, is returned as made.
    if (!held)
        return program;
    delete program;
    return held;
}

bool SessionControllers::useSession(const QString& folder, bool clearSettings)
{
    if (clearSettings)
        TestSupport::clearSettings();
    // Emptied first so no record from an earlier run is found.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        return false;
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("sessions"), url(folder));
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    // Succeeds only if the helper now resolves the base path to this folder plus a slash; for
    // example, "/tmp/s" must give "/tmp/s/".
    return CorvenHelper::getBasePath() == folder + QLatin1Char('/');
}

bool SessionControllers::useTwoSessions(const QString& root, quint64 id, quint64 serial, const QString& label,
                                        TwoSessions* made)
{
    made->a = root + QStringLiteral("/a/");
    made->b = root + QStringLiteral("/b/");
    CorvenHelper* helper = CorvenHelper::getInstance();
    if (!helper->createSession(url(made->a)) || !helper->createSession(url(made->b)))
        return false;
    helper->setSessionSetting({url(made->a), url(made->b)});
    // b is chosen while the record is saved, so the record lands in b.
    helper->setSetting(QStringLiteral("selectedSession"), 1);
    if (!helper->assureAllDirectoriesExist())
        return false;
    {
        // Scoped so the record is saved and destroyed before a is chosen again.
        Measurement copy(nullptr, id);
        copy.setLabel(label);
        copy.addDeviceToMeasurement(serial);
        if (!copy.saveToDiskImmediate())
            return false;
    }
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    // Confirms a is the base path again before any later save.
    if (!helper->assureAllDirectoriesExist() || CorvenHelper::getBasePath() != made->a)
        return false;
    // Records carry their save time in milliseconds: anything saved in a from now on is newer.
    QTest::qWait(20);
    return true;
}

SessionControllers::SessionControllers(Parts parts, SensorHost* host, MeasurementController* shared,
                                       RecordController* record)
{
    // Without a shared controller one is owned here, and ownMeasurements tells the destructor to
    // free it.
    if (!shared) {
        ownMeasurements = std::make_unique<MeasurementController>();
        shared = ownMeasurements.get();
    }
    measurements = shared;
    if (parts & Processors) {
        // Registered as the measurement controller's processor controller, as the program wires
        // it.
        processors = std::make_unique<HeldProcessorController>(measurements);
        measurements->setProcessorController(processors.get());
    }
    // Uploads are made only with a host; processors.get() is null when the Processors part was not
    // requested.
    if ((parts & Uploads) && host)
        uploads = std::make_unique<UploadController>(host->manager, measurements, record, processors.get());
}

SessionControllers::~SessionControllers()
{
    // Uploads end first, since they were given the processors and measurements.
    uploads.reset();
    endProcessors();
    // Waits up to kPoolEndMs for work on the global pool to finish before anything it uses is
    // freed.
    QThreadPool::globalInstance()->waitForDone(kPoolEndMs);
    // Runs deletions queued by the ended work while the measurements still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!ownMeasurements)
        return;
    // The listed measurements are collected before the model is cleared, unloaded, and deleted
    // only after their controller. Deferred deletions then run again.
    const QList<Measurement*> left = measurements->getMeasurementsOnHost();
    measurements->getMeasurementsOnHostModel()->clear();
    for (Measurement* m : left)
        m->unloadAllData();
    ownMeasurements.reset();
    qDeleteAll(left);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

HeldProcessorController* SessionControllers::heldProcessors() const
{
    // Null when useProcessors installed another kind of controller or none was made.
    return dynamic_cast<HeldProcessorController*>(processors.get());
}

void SessionControllers::useProcessors(std::unique_ptr<ProcessorController> controller)
{
    // The old controller is detached and destroyed before the new one is registered.
    endProcessors();
    processors = std::move(controller);
    measurements->setProcessorController(processors.get());
}

void SessionControllers::endProcessors()
{
    if (!processors)
        return;
    // Detached first so the measurement controller never keeps a pointer to the destroyed
    // controller.
    if (measurements)
        measurements->setProcessorController(nullptr);
    processors.reset();
}
