/*
 * Gives the main thread a front for a CloudSyncWorker. Requests go to the worker as queued
 * invocations, the worker's signals are relayed as this object's own, and the getters ask the
 * worker directly. The constructor also clears the worker's cache, stops a running sync when the
 * measurement session is left, and registers a probe that reports whether a sync is running.
 */
#include "Communication/Network/CloudSync.h"

#include "Communication/Network/CloudSyncWorker.h"
#include "Controller/MeasurementController.h"
#include "Log/LoggingCategories.h"

#include <QThread>
#include <QtDebug>

CloudSync::CloudSync(MeasurementController* measurementManager, DeviceManager* devManager, KitModel* kitModel)
    : worker(new CloudSyncWorker(measurementManager, devManager, kitModel))
{
    // Each worker signal is relayed unchanged. The worker's categoryChanged is relayed as
    // categoryStringChanged, the notifier of the categoryString property.
    connect(worker, &CloudSyncWorker::onlineChanged, this, &CloudSync::onlineChanged);
    connect(worker, &CloudSyncWorker::progressChanged, this, &CloudSync::progressChanged);
    connect(worker, &CloudSyncWorker::stateStringChanged, this, &CloudSync::stateStringChanged);
    connect(worker, &CloudSyncWorker::syncComplete, this, &CloudSync::syncComplete);
    connect(worker, &CloudSyncWorker::categoryChanged, this, &CloudSync::categoryStringChanged);
    CloudSyncWorker::clearCache();
    if (measurementManager) {
        // A download still running would put its files into the session left.
        connect(measurementManager, &MeasurementController::sessionLeaving, this, [this](const QString& reason) {
            // Queued, so the stop runs on the worker's thread; the reason string is copied into
            // the queued call.
            QMetaObject::invokeMethod(worker, "stopForSessionChange", Qt::QueuedConnection, Q_ARG(QString, reason));
        });
        // The probe reads the worker directly rather than through a queued call.
        measurementManager->addSessionWork(this, [this]() { return worker->isSyncRunning(); });
    }
}

CloudSync::~CloudSync()
{
    delete worker;
}

void CloudSync::registerWorkerThread(QThread* workerThread, QString ThreadName)
{
    worker->registerWorkerThread(workerThread, ThreadName);
}

void CloudSync::autoSync()
{
    // Returns at once; the worker runs the call from its own thread's event loop.
    QMetaObject::invokeMethod(worker, "autoSync", Qt::QueuedConnection);
}

void CloudSync::checkStart()
{
    QMetaObject::invokeMethod(worker, "checkStart", Qt::QueuedConnection);
}

void CloudSync::setEnabled(bool enabled)
{
    QMetaObject::invokeMethod(worker, "setEnabled", Qt::QueuedConnection, Q_ARG(bool, enabled));
}

bool CloudSync::getOnline()
{
    return worker->getOnline();
}

double CloudSync::getProgress()
{
    const double progress = worker->getProgress();
    qCDebug(cvCloud) << "Reporting progress to Gui: " << progress;
    return progress;
}

QString CloudSync::getStateString()
{
    return worker->getStateString();
}

QString CloudSync::getCategoryString()
{
    return worker->getCategoryString();
}
