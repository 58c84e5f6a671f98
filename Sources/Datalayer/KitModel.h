#pragma once

#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/StandardModel.h"

#include <QHash>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>

class DeviceManager;
class Kit;
class Measurement;
class MeasurementController;

// The kits of the edition, and where the program decides from the live state of the sensors in
// the device model whether a kit is online, charged, idle, recording or ready, and how many of
// the selected kits are. The all-kits model owns its list; the kit-in-measurement model shows
// a measurement's own kit list and runs the kit state machine on device changes. The edition
// models supply roles, values and state machine through the virtual operations; this base has
// no roles and loads no kits of editions without a kit kind. Never deletes a kit.
class KitModel : public StandardModel
{
    Q_OBJECT
    Q_PROPERTY(quint8 MemoryLevel READ getMemoryLevel NOTIFY selectedKitsMemoryChanged)
    Q_PROPERTY(int SelectedKitsReady READ getSelectedKitsReady NOTIFY selectedKitsReadyChanged)
    Q_PROPERTY(int SelectedKitsOnline READ getSelectedKitsOnline NOTIFY selectedKitsOnlineChanged)
    Q_PROPERTY(int SelectedKitsCharged READ getSelectedKitsCharged NOTIFY selectedKitsChargedChanged)
    Q_PROPERTY(int SelectedKitsRunning READ getSelectedKitsRunning NOTIFY selectedKitsRunningChanged)
    Q_PROPERTY(int SelectedKitsNumber READ getSelectedKitsNumber NOTIFY selectedKitsNumberChanged)
    Q_PROPERTY(int SelectedKitsRunningOtherMeasurement READ getSelectedKitsRunningOtherMeasurement NOTIFY
                   selectedKitsRunningOtherMeasurementChanged)
public:
    // How many devices of a kit meet a condition; a kit without devices meets none.
    enum KitStateStatus { KIT_NONE = 0, KIT_PARTLY = 1, KIT_FULLY = 2 };
    Q_ENUM(KitStateStatus)

    KitModel(DevicesModel* devModel, MeasurementController* controller, bool isKitsInMeasurement,
             QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Keeps the rows as they are; the edition models have their own order.
    void reorder() override;

    // The edition models' hooks, in this order.
    Q_INVOKABLE virtual QString kitStateToString(int state);
public slots:
    virtual void addSelectedKitsToMeasurement(QString measurementID);
    virtual void addAllOnlineKitsToMeasurement(quint64 measurementID);
public:
    virtual bool isKitAvailable(Kit* kit);
    virtual void checkIfStateRevert(Measurement* measurement);
    virtual bool isKitActive(Kit* kit);
public slots:
    // Row 0; a kit of a listed id updates the listed object (when its record was written
    // elsewhere) and is freed.
    virtual void addKit(Kit* kit);
    virtual void setData(int row, QVariant value, int roleName);
public:
    virtual void updateKitState(Kit* kit);
    virtual void setKitUploaded(Kit* kit);
public slots:
    // A device row of the device model changed: runs the state machine of its kits (in the
    // kit-in-measurement model), refreshes their rows and recounts the selection counters.
    virtual void update(QModelIndex indexStart, QModelIndex indexEnd, QVector<int> roles);

public:

    // Stored only.
    void registerDevManager(DeviceManager* manager) { devManager = manager; }
    bool getIsKitsInMeasurement() const { return isKitsInMeasurement; }

    // Null past the end.
    Kit* getKitByIndex(int index) const;
    Kit* getKitByID(quint64 kitID) const;
    int getKitIndexByID(quint64 id) const;
    // True when a kit lists the device (serial as hex text).
    bool contains(QString deviceSerial) const;

    // The device model's value of the role for the serial; false when the device is not listed.
    QVariant getDeviceData(quint64 serial, DevicesModel::DeviceRoles role) const;
    KitStateStatus isKitOnline(Kit* kit) const;
    KitStateStatus isKitOnline(quint64 kitID) const;
    // Charged: above 3.6 V.
    KitStateStatus areKitDevicesCharged(Kit* kit) const;
    KitStateStatus isKitInDeviceState(Kit* kit, CorventeDevice::DeviceState state) const;
    // The highest fill level in percent of the kit's listed online devices; 0 for none.
    quint8 getFullestKitMemory(Kit* kit) const;
    bool isKitAvailable(quint64 kitID);

    Q_INVOKABLE quint8 getKitNumberInState(int stateAttribute, int targetState) const;
    // Writes the state only when it differs from the stored one.
    void setNewKitState(Kit* kit, int stateAttribute, int stateValue);
    // Without signals.
    void resetSelectedKitsNumbers();

    quint8 getMemoryLevel() const { return selectedKitsFullestMemory; }
    int getSelectedKitsReady() const { return selectedKitsReady; }
    int getSelectedKitsOnline() const { return selectedKitsOnline; }
    int getSelectedKitsCharged() const { return selectedKitsCharged; }
    int getSelectedKitsRunning() const { return selectedKitsRunning; }
    int getSelectedKitsNumber() const { return selectedKitsNumber; }
    int getSelectedKitsRunningOtherMeasurement() const { return selectedKitsRunningOtherMeasurement; }

    using StandardModel::setData;

public slots:
    void setKitSelected(Kit* kit, bool selected);
    void setAllKitsSelected(bool selected);
    void setAvailableKitsSelected(Measurement* measurement);
    void setAllKitsNotInMeasurementSelected(Measurement* measurement);
    // Empties the model and reads the edition's kit files on the pool. A kit listed before
    // comes back as the same object; of overlapping reloads only the newest scan lists kits.
    void reloadStorables();
    // Recounts only.
    void forceUpdate();
    void updateAllKitStates();

    // The kit folder as "KitsExport_<yyyy_MM_dd_HH_mm_ss>.zip" in the folder given as a URL;
    // an archive of that name is replaced. Nothing is reported to the caller.
    void exportKitsTo(QString targetPath);
    // Extracts an archive (file URL) into the kit folder, never outside it, and reloads.
    void importKitsFrom(QString zipFile);
    // Removes the kit and erases its file; an unknown id does nothing. Empty when done; else the
    // kit stays listed and the text says why.
    QString deleteKitByIdQML(QString kitID);
    // Shows the measurement's own kit list and follows its uploads; a null measurement keeps
    // what is shown. Always true.
    bool loadKitsForMeasurement(Measurement* measurement);
    // Empties the shown list (and so the measurement's list) without deleting kits.
    void clearKitsInMeasurementList();
    // A kit of the measurement all of whose devices are uploaded is set uploaded.
    void deviceUploaded(quint64 deviceSerial, Measurement* measurement);
    void setDataByID(QString kitID, QVariant value, int roleName);

public:
    Q_INVOKABLE QStringList getKitIDs() const;
    // A device of the kit has a non-empty track of that id in the current measurement.
    Q_INVOKABLE bool hasDataForTrack(QString kitID, int trackID) const;
    // Empty text for an empty or unknown id.
    Q_INVOKABLE QVariant getDataByID(QString kitID, int roleName) const;
    Q_INVOKABLE int getKitIndexByIdQML(QString kitID) const;
    QString getKitAttribute(quint64 kitID, int kitAttribute) const;
    Q_INVOKABLE QString getKitAttributeQML(QString kitIdStr, int kitAttribute) const;
    void setKitAttribute(quint64 kitID, int kitAttribute, QString value);
    Q_INVOKABLE void setKitAttributeQML(QString kitIdStr, int kitAttribute, QString value);
    // The program keeps ownership: the QML engine never deletes the kit.
    Q_INVOKABLE Kit* getKitByIdString(QString id) const;
    Q_INVOKABLE KitStateStatus isKitOnlineQML(QString kitID) const;
    Q_INVOKABLE KitStateStatus isKitInDeviceStateQML(Kit* kit, int deviceState) const;
    Measurement* getCurrentMeasurement() const { return currentMeasurement; }
    // Called by a bound measurement before it frees its kit list: the model shows its own
    // (empty) list again.
    void forgetMeasurement(Measurement* measurement);

signals:
    void selectedKitsMemoryChanged();
    void selectedKitsReadyChanged();
    void selectedKitsOnlineChanged();
    void selectedKitsChargedChanged();
    void selectedKitsRunningChanged();
    void selectedKitsNumberChanged();
    void selectedKitsRunningOtherMeasurementChanged();
    void stopKit(Kit* kit);
    void startUploadKit(quint64 measurementID, Kit* kit);
    void startProcessKit(quint64 measurementID, Kit* kit, int processorID);
    void kitStateChanged();

protected:
    // None, some or all of the kit's devices meet the condition.
    KitStateStatus devicesMeeting(Kit* kit, const std::function<bool(quint64 serial)>& meets) const;
    // Column 0 of the kit's row as both corners; nothing in a model without roles.
    void emitKitRowChanged(int row);
    // setKitSelected for every kit in row order.
    void selectEachKit(const std::function<bool(Kit*)>& selected);
    // `loaded` is another object of the kept kit's file: the kept one takes the record when
    // it was written elsewhere, `loaded` goes.
    void takeNewerRecord(Kit* kept, Kit* loaded);
    void listScannedKit(Kit* loaded, quint64 generation);
    void scanEnded(quint64 generation);

    DeviceManager* devManager = nullptr;
    DevicesModel* devModel = nullptr;
    MeasurementController* measurementController = nullptr;
    Measurement* currentMeasurement = nullptr;
    bool isKitsInMeasurement = false;
    int selectedKitsReady = 0;
    int selectedKitsOnline = 0;
    int selectedKitsCharged = 0;
    int selectedKitsRunning = 0;
    int selectedKitsNumber = 0;
    int selectedKitsRunningOtherMeasurement = 0;
    quint8 selectedKitsFullestMemory = 0;
    // The newest reload's scan; kits listed before it, by id, until it lists them again.
    quint64 scanGeneration = 0;
    QHash<quint64, QPointer<Kit>> setAside;
};
