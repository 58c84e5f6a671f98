#pragma once

#include <QObject>
#include <QString>

class CloudSyncWorker;
class DeviceManager;
class KitModel;
class MeasurementController;
class QThread;

// Main-thread face of cloud synchronisation, published to the screens as `cloudSync`. Calls
// go to the worker's thread as queued invocations; the worker's signals come back as this
// object's signals; the getters read copies the worker keeps under a lock.
class CloudSync : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool online READ getOnline NOTIFY onlineChanged)
    Q_PROPERTY(double progress READ getProgress NOTIFY progressChanged)
    Q_PROPERTY(QString stateString READ getStateString NOTIFY stateStringChanged)
    Q_PROPERTY(QString categoryString READ getCategoryString NOTIFY categoryStringChanged)
public:
    CloudSync(MeasurementController* measurementManager, DeviceManager* devManager, KitModel* kitModel);
    // The worker's thread must have ended before.
    ~CloudSync() override;

    // Call before the thread starts.
    void registerWorkerThread(QThread* workerThread, QString ThreadName);

public slots:
    void autoSync();
    void checkStart();
    void setEnabled(bool enabled);
    bool getOnline();
    double getProgress();
    QString getStateString();
    QString getCategoryString();

signals:
    void onlineChanged();
    void progressChanged();
    void stateStringChanged();
    void syncComplete();
    void categoryStringChanged();
    void categoryChanged();

private:
    CloudSyncWorker* worker = nullptr;
};
