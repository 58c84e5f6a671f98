#pragma once

#include "Datalayer/StandardModel.h"

#include <QStringList>
#include <QVariant>

class Measurement;

// Latest start time first. False when either item is not a measurement.
bool orderMeasurementsOperator(Storable* p1, Storable* p2);

// The table of stored measurements, the latest start first; any change of a listed measurement
// re-sorts it. Removing a row erases the measurement's data folder and file.
class MeasurementsModel : public StandardModel
{
    Q_OBJECT
public:
    enum MeasurementRole {
        MeasurementIDRole = Qt::UserRole + 1,
        UserNameRole,
        LabelRole,
        AppNameRole,
        SetupNameRole,
        StartTimeRole,
        StopTimeRole,
        BtIdentificationsRole,
        MeasurementTypeRole,
        NumberKitsRole,
        NumberDevsRole,
        MeasurementDurationRole,
        TrackIDsRole,
        MeasurementStatusRole
    };
    Q_ENUM(MeasurementRole)

    // Roles of the running edition only. The run number has a number of its own, so the
    // status role stays readable in every edition.
    enum DRIM_MeasurementRole {
        DRIM_RunDescriptionRole = MeasurementStatusRole + 1,
        DRIM_RunStartTime,
        DRIM_RunStopTime,
        DRIM_RunNumberRole,
        // What the list says in place of the run time: empty for a stopped or finished run
        // (and for records that do not keep the state of their kit).
        DRIM_RunStatusRole
    };
    Q_ENUM(DRIM_MeasurementRole)

    MeasurementsModel();
    ~MeasurementsModel() override;

    // Row 0 until the next re-sort.
    void addMeasurement(Measurement* measurement);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    QVariant appSpecificRoleData(Measurement* measurement, int role) const;
    static QString runStatusText(const Measurement* measurement);

    Q_INVOKABLE Measurement* getByIdString(QString Id);
    Q_INVOKABLE QStringList getMeasurementNames() const;

public slots:
    void reorder() override;
    // Exact match of the lower-case hex id; erases the measurement's files. Empty when it went
    // (or no row has that id); else the measurement stays listed and the text says why.
    QString deleteMeasurement(QString measurementID);
    void updateMeasurementsStatus();

signals:
    void measurementDeleted();

private:
    Measurement* measurementAt(int row) const;
};
