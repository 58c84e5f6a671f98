/*
 * Carries progress and processing-state updates from back-end code to the screens as signals of a
 * single hub, created lazily and moved to the main thread. Record, config, connection and IO
 * progress pass through clampProgress; upload and process progress go out unchanged. A processing
 * state is sent as a list of ProcessingState objects owned by the hub and sorted by progress. The
 * list sent before is freed with deleteLater once a new one goes out.
 */
#include "NotificationHub.h"

#include <QCoreApplication>
#include <QtDebug>

#include <algorithm>
#include <cmath>

QAtomicPointer<NotificationHub> NotificationHub::m_Instance = nullptr;
QMutex NotificationHub::instanceMutex;

ProcessingState::ProcessingState(QObject* parent, QString kitName, QString kitProcess)
    : QObject(parent)
    , kitName(std::move(kitName))
    , kitProcess(std::move(kitProcess))
{
}

ProcessingState::~ProcessingState()
{
    qDebug() << "processing state destroyed";
}

bool ProcessingState::lowerProgressThan(QObject* a, QObject* b)
{
    auto progress = [](QObject* o) {
        auto* state = qobject_cast<ProcessingState*>(o);
        // Example: kits with texts "40", "abc" and "7" sort as "abc" (0), "7", "40", in number
        // order, not text order.
        return state ? state->getKitProcess().toInt() : 0;
    };
    return progress(a) < progress(b);
}

NotificationHub* NotificationHub::instance()
{
    // The acquire load skips the mutex once the hub exists; the second load under the mutex keeps
    // two threads that both saw null from creating two hubs.
    NotificationHub* hub = m_Instance.loadAcquire();
    if (!hub) {
        QMutexLocker locker(&instanceMutex);
        hub = m_Instance.loadAcquire();
        if (!hub) {
            hub = new NotificationHub;
            // Lives on the main thread, so signals sent elsewhere reach the screens queued.
            if (QCoreApplication::instance())
                hub->moveToThread(QCoreApplication::instance()->thread());
            // Published only after the thread move, so no thread can load a hub still being set
            // up; without an application object, the hub stays on the creating thread.
            m_Instance.storeRelease(hub);
        }
    }
    return hub;
}

void NotificationHub::drop()
{
    QMutexLocker locker(&instanceMutex);
    // The pointer is cleared before deletion, so a later instance() builds a new hub; any pointer
    // returned earlier dangles from here on.
    NotificationHub* hub = m_Instance.fetchAndStoreAcquire(nullptr);
    delete hub;
}

double NotificationHub::clampProgress(double p)
{
    // Exactly -1.0, 2.0 and NaN pass unchanged; NaN needs isnan because it compares unequal to
    // everything. Other values are bounded, e.g. 1.3 becomes 1 and -0.2 becomes 0.
    if (p == -1.0 || p == 2.0 || std::isnan(p))
        return p;
    if (p < 0)
        return 0;
    if (p > 1)
        return 1;
    return p;
}

void NotificationHub::sendProgressRecord(QString InfoString, double Progress)
{
    emit progressRecord(InfoString, clampProgress(Progress));
}

void NotificationHub::sendProgressConfig(QString InfoString, double Progress)
{
    emit progressConfig(InfoString, clampProgress(Progress));
}

void NotificationHub::sendProgressConnection(QString InfoString, double Progress)
{
    emit progressConnection(InfoString, clampProgress(Progress));
}

void NotificationHub::sendProgressIO(QString InfoString, double Progress)
{
    emit progressIO(InfoString, clampProgress(Progress));
}

void NotificationHub::sendProgressUpload(QString InfoString, double Progress, double speed)
{
    // The -1 and -2 sent by the two slots below reach receivers as they are; the value is logged
    // with six significant digits.
    qDebug().noquote() << "notif: progress upload: " + QString::number(Progress, 'g', 6);
    emit progressUpload(InfoString, Progress, speed);
}

void NotificationHub::sendProgressProcess(QString InfoString, double Progress)
{
    qDebug().noquote() << "notif: progress process: " + QString::number(Progress, 'g', 6);
    emit progressProcess(InfoString, Progress);
}

void NotificationHub::sendProgressFwUpdate(QString InfoString, float Progress, float devices)
{
    // The float arguments are widened to double for the signal.
    emit progressFwUpdate(InfoString, double(Progress), double(devices));
}

void NotificationHub::sendUpdatableDevices(int numberOfDevices, QString newFirmware)
{
    emit updatableDevices(numberOfDevices, newFirmware);
}

void NotificationHub::sendProgressVESKAUploadIncomplete(QString errorMessage)
{
    sendProgressUpload(errorMessage, -1, 0);
}

void NotificationHub::sendProgressMeasurementNotFound()
{
    // Translated in the "QObject" context, so translation files must list the text there; sent
    // with progress -2 and speed 0.
    sendProgressUpload(QCoreApplication::translate("QObject",
                                                   "No data to upload. Measurement not found or all devices offline."),
                       -2, 0);
}

void NotificationHub::sendNewProcessingState(int kitsProcessed, int kitsTotal,
                                             QMap<QString, QString> currentlyProcessedKits)
{
    QList<QObject*> list;
    for (auto it = currentlyProcessedKits.cbegin(); it != currentlyProcessedKits.cend(); ++it)
        list.append(new ProcessingState(this, it.key(), it.value()));
    std::stable_sort(list.begin(), list.end(), &ProcessingState::lowerProgressThan);
    emit newProcessingState(kitsProcessed, kitsTotal, list);
    // The screens hold one list until the next arrives: the previous one can go now.
    // deleteLater lets queued receivers of the previous emission finish first.
    for (QObject* old : qAsConst(lastProcessingStates))
        old->deleteLater();
    // Remembered so the next call can free this list.
    lastProcessingStates = list;
}
