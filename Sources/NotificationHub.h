#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

// One kit that a processing run is working on, as the screens list it.
class ProcessingState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString KitName READ getKitName NOTIFY kitNameChanged)
    Q_PROPERTY(QString KitProcess READ getKitProcess NOTIFY kitProcessChanged)
public:
    ProcessingState(QObject* parent, QString kitName, QString kitProcess);
    ~ProcessingState() override;

    QString getKitName() const { return kitName; }
    QString getKitProcess() const { return kitProcess; }
    // Orders by the progress text read as a decimal int (0 when it is not a number).
    static bool lowerProgressThan(QObject* a, QObject* b);

signals:
    void kitNameChanged();
    void kitProcessChanged();

private:
    QString kitName;
    QString kitProcess;
};

// Process-wide carrier of progress and state from the back end to the screens.
class NotificationHub : public QObject
{
    Q_OBJECT
public:
    static NotificationHub* instance();
    static double clampProgress(double p);

    void sendProgressRecord(QString InfoString, double Progress);
    void sendProgressConfig(QString InfoString, double Progress);
    void sendProgressConnection(QString InfoString, double Progress);
    void sendProgressIO(QString InfoString, double Progress);
    void sendProgressUpload(QString InfoString, double Progress, double speed);
    void sendProgressProcess(QString InfoString, double Progress);
    void sendProgressFwUpdate(QString InfoString, float Progress, float devices);
    void sendUpdatableDevices(int numberOfDevices, QString newFirmware);

public slots:
    NotificationHub* getInstance() { return instance(); }
    void drop();
    void sendProgressVESKAUploadIncomplete(QString errorMessage);
    void sendProgressMeasurementNotFound();
    void sendNewProcessingState(int kitsProcessed, int kitsTotal, QMap<QString, QString> currentlyProcessedKits);

signals:
    void progressRecord(QString InfoString, double Progress);
    void progressConfig(QString InfoString, double Progress);
    void progressConnection(QString InfoString, double Progress);
    void progressIO(QString InfoString, double Progress);
    void progressUpload(QString InfoString, double Progress, double speed);
    void progressProcess(QString InfoString, double Progress);
    void progressFwUpdate(QString InfoString, double Progress, double devices);
    void updatableDevices(int numberOfDevices, QString newFirmware);
    void newProcessingState(int kitsProcessed, int kitsTotal, QList<QObject*> currentlyProcessedKits);
    void info(QString InfoString);
    void warning(QString InfoString);
    void error(QString InfoString);

private:
    NotificationHub() = default;

    static QAtomicPointer<NotificationHub> m_Instance;
    static QMutex instanceMutex;
    // Items of the last emitted processing state; freed once a newer list replaced them.
    QList<QObject*> lastProcessingStates;
};
