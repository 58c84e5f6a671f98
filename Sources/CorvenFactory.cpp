/*
 * Builds the objects whose concrete class depends on the selected edition or the measurement type,
 * and hands tracks and track lists to one registered worker thread. The single instance is made
 * lazily and published through an atomic pointer. Its only state is that thread, which the static
 * constructors read through instance(), so anything built before a thread is registered stays on
 * the thread that built it.
 */
#include "CorvenFactory.h"

#include "Controller/SetupControllerDrim.h"
#include "Controller/SetupControllerMerka.h"
#include "CorvenHelper.h"
#include "Datalayer/Exporters/DrimExporter.h"
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Exporters/NurvaExporter.h"
#include "Datalayer/Exporters/VeskaExporter.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerkaKitModel.h"
#include "Datalayer/DrimKitModel.h"
#include "Datalayer/VeskaKitModel.h"
#include "Log/LoggingCategories.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QtDebug>

// Null until the first instance() call; written once, under the mutex, and never cleared.
std::atomic<CorvenFactory*> CorvenFactory::m_Instance{nullptr};

namespace {
QMutex factoryMutex;
} // namespace

// Double-checked creation: once the pointer is set, the acquire load skips the lock, and the
// release store below makes the fully built, already moved object visible to other threads.
CorvenFactory* CorvenFactory::instance()
{
    CorvenFactory* factory = m_Instance.load(std::memory_order_acquire);
    if (factory)
        return factory;
    QMutexLocker lock(&factoryMutex);
    // A relaxed load is enough here because the mutex orders it against the store made by
    // whichever thread created the factory first.
    factory = m_Instance.load(std::memory_order_relaxed);
    if (!factory) {
        factory = new CorvenFactory;
        // The factory belongs to the main thread, whichever thread asks first.
        if (QCoreApplication* app = QCoreApplication::instance())
            factory->moveToThread(app->thread());
        // Stored only after moveToThread, so no thread can see the factory on the wrong thread.
        m_Instance.store(factory, std::memory_order_release);
    }
    return factory;
}

void CorvenFactory::registerWorkerThread(QThread* thread, QString ThreadName)
{
    // A null thread is accepted and leaves later tracks on the thread that builds them.
    workerThread = thread;
    if (thread)
        thread->setObjectName(ThreadName);
}

void CorvenFactory::moveToWorkerThread(QObject* object)
{
    // Qt moves an object only from its current thread and only when it has no parent, so this
    // works for freshly built, parentless objects handed over by the thread that built them.
    if (QThread* thread = instance()->workerThread)
        object->moveToThread(thread);
}

Track* CorvenFactory::constructTrackFromID(Track::TrackIDs id)
{
    Track* track = Track::constructFromID(id);
    moveToWorkerThread(track);
    return track;
}

TrackList* CorvenFactory::constructTrackList(quint64 deviceSerial, quint64 measurementId, const QString& dataPath)
{
    auto* list = new TrackList(deviceSerial, measurementId, dataPath);
    moveToWorkerThread(list);
    return list;
}

// Two selections share the activity kit model. Any selection without a case here gets the generic
// model and a critical log line.
KitModel* CorvenFactory::getKitModel(bool isKitInMeasurement, DevicesModel* devModel,
                                     MeasurementController* measurementController)
{
    // The editions' own kit models join here as they are built.
    switch (CorvenHelper::getInstance()->getSelectedApp()) {
    case CorvenHelper::MERKA:
        return new MerkaKitModel(devModel, measurementController, isKitInMeasurement, nullptr);
    case CorvenHelper::VESKA:
    case CorvenHelper::VORDANE:
        return new VeskaKitModel(devModel, measurementController, isKitInMeasurement, nullptr);
    case CorvenHelper::DRIM:
        return new DrimKitModel(devModel, measurementController, isKitInMeasurement, nullptr);
    default:
        qCCritical(cvData) << " KitModel for selected app not defined, returning default Kit model";
        return new KitModel(devModel, measurementController, isKitInMeasurement, nullptr);
    }
}

// Only two selections have a controller of their own; every other one gets the generic controller,
// even one that has its own kit model.
SetupController* CorvenFactory::getSetupController(DeviceManager* devManager,
                                                   MeasurementController* measurementController)
{
    switch (CorvenHelper::getInstance()->getSelectedApp()) {
    case CorvenHelper::MERKA:
        return new SetupControllerMerka(devManager, measurementController);
    case CorvenHelper::DRIM:
        return new SetupControllerDrim(devManager, measurementController);
    default:
        return new SetupController(devManager, measurementController);
    }
}

// Any type number not listed here, including 0 and negative numbers, gets the generic exporter.
MeasurementExporter* CorvenFactory::constructExporter(Measurement* measurement, qint32 measurementType)
{
    switch (measurementType) {
    case 1: // activity
        return new VeskaExporter(measurement, measurement);
    case 3: // running
        return new DrimExporter(measurement, measurement);
    case 5: // bed sensor
        return new NurvaExporter(measurement, measurement);
    default:
        return new Exporter(measurement, measurement);
    }
}
