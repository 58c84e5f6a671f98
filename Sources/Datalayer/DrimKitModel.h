#pragma once

#include "Datalayer/KitModel.h"

#include <QJsonObject>
#include <QString>

class DrimKit;

// Lower-cased athlete names (attribute 1), ascending by UTF-16 code units.
bool orderDrimKitsOperatorCaseInsensitive(Storable* p1, Storable* p2);

// The kit model of the running edition. A running kit is one athlete with a left and a right
// foot sensor. The model creates kits, copies a kit into a new run, follows the two sensors
// of a run's kits through the recording (configured, running, stopped; uploaded once both
// sensors' data are stored) and shapes the running-kit processor's split averages into the
// run report's two tables.
class DrimKitModel : public KitModel
{
    Q_OBJECT
public:
    enum DrimKitRole {
        KitIDRole = 257,
        KitNameRole,
        KitStateRole,
        KitLeftDeviceRole,
        KitRightDeviceRole,
        KitLeftOnlineRole,
        KitRightOnlineRole,
        KitLeftBatteryRole,
        KitRightBatteryRole,
        KitLeftMemoryRole,
        KitRightMemoryRole,
        KitSelectedRole
    };
    Q_ENUM(DrimKitRole)

    DrimKitModel(DevicesModel* devModel, MeasurementController* controller, bool isKitsInMeasurement,
                 QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void checkIfStateRevert(Measurement* measurement) override;
    void updateKitState(Kit* kit) override;
    // Moves a kit below uploaded up to uploaded; a processed kit stays processed.
    void setKitUploaded(Kit* kit) override;

    // A new stored kit without a state attribute; returns its id.
    quint64 createKit(QString kitName, QString sensorLeft, QString sensorRight);
    Q_INVOKABLE QString createKitQML(QString kitName, QString sensorLeft, QString sensorRight);
    // Resets the listed kit to configured and copies it into the run; the copy's id as hex
    // text, empty without a run, for an unknown kit or when the run holds the kit already.
    Q_INVOKABLE QString addKitToMeasurement(Measurement* measurement, QString kitID);
    // A kit of the run is uploaded, with a foot's data stored, and not processed by the
    // current running-kit processor.
    Q_INVOKABLE bool isRunProcessingDue(Measurement* run) const;
    // Asks the processing queue to process the run's due kits (startProcessKit): it starts, or
    // waits for a run over the same measurement. False when no kit is due.
    Q_INVOKABLE bool processRun(Measurement* run);
    // {"gct": JSON text, "steps": JSON text}: one row for the whole run, then one per section
    // between split marks. An empty object when the kit has no split averages in the run.
    Q_INVOKABLE QJsonObject getSplitBasedModels(Measurement* measurement, QString kitIDString) const;

    using KitModel::setData;

public slots:
    void reorder() override;
    void setData(int row, QVariant value, int roleName) override;

private:
    QStringList sectionLabels(int sections) const;
    QList<DrimKit*> dueKits(Measurement* run) const;
    // The kit's state, also kept in the record of `run` when the kit is one of the run's.
    void setRunKitState(Kit* kit, int state, Measurement* run);
};
