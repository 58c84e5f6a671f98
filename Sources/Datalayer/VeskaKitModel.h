#pragma once

#include "Datalayer/KitModel.h"

#include <QJsonObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

class HrBeltDevice;
class VeskaKit;

// Lower-cased kit names (attribute 1), ascending by UTF-16 code units.
bool orderKitsOperatorCaseInsensitive(Storable* p1, Storable* p2);

// The kit model of the activity and heart-rate editions. An activity kit is one subject with a
// hip sensor, a backpack sensor and an optional heart-rate belt. In the kit-in-measurement
// instance it runs the activity kit state machine: it follows the sensors through recording and,
// in automatic mode, requests the stop of a kit after the measurement's stop time, the upload
// of a stopped kit and the processing of an uploaded one. It also shapes the activity
// processor's result tracks into the dashboards' JSON (VeskaKitModelDashboard.cpp).
class VeskaKitModel : public KitModel
{
    Q_OBJECT
    Q_PROPERTY(quint8 KitsProcessed READ getKitsProcessed NOTIFY kitStateChanged)
public:
    enum VeskaKitRole {
        KitIDRole = 257,
        KitNameRole,
        KitStateRole,
        HipDeviceRole,
        BackpackDeviceRole,
        HrAddressRole,
        HrNameRole,
        HrTypeRole,
        BackpackOnlineRole,
        HipOnlineRole,
        HipBatteryRole,
        BackpackBatteryRole,
        HipChargingRole,
        BackpackChargingRole,
        SelectedRole,
        RestingEnergyRole,
        KitStatsRole
    };
    Q_ENUM(VeskaKitRole)

    // Processor id of the activity processor.
    static constexpr int kVeskaProcessorId = 1536;

    VeskaKitModel(DevicesModel* devModel, MeasurementController* controller, bool isKitsInMeasurement,
                  QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QString kitStateToString(int state) override;
    bool isKitAvailable(Kit* kit) override;
    void checkIfStateRevert(Measurement* measurement) override;
    bool isKitActive(Kit* kit) override;
    void updateKitState(Kit* kit) override;
    // Moves a kit below uploaded up to uploaded; never back from processing or processed.
    void setKitUploaded(Kit* kit) override;

    // A new stored kit; returns its id.
    quint64 createKit(QString kitName, QString sensorHip, QString sensorBackpack, QString hrAddress,
                      QString hrName, QString hrType);
    Q_INVOKABLE QString createKitQML(QString kitName, QString sensorHip, QString sensorBackpack,
                                     QString hrAddress, QString hrName, QString hrType);
    // Some kit holds the belt with exactly this address text.
    Q_INVOKABLE bool isHrAssigned(QString hrAddress) const;
    Q_INVOKABLE double getREE(QString kitID) const;
    // {"source", "value"}; an unknown kit gives the default (source 2).
    Q_INVOKABLE QJsonObject getAge(QString kitID) const;
    Q_INVOKABLE QJsonObject getWeight(QString kitID) const;
    Q_INVOKABLE QJsonObject getHeight(QString kitID) const;
    Q_INVOKABLE QJsonObject getMaxHR(QString kitID) const;
    Q_INVOKABLE QJsonObject getRestingHR(QString kitID) const;
    quint8 getKitsProcessed() const;
    // Activity, valid-heart-rate and valid-days ratios with two decimals; "-" three times when
    // the processor wrote none.
    QStringList getKitStats(VeskaKit* kit) const;
    // Marks the devices of uploaded kits of measurements stored before uploads were recorded.
    void populateDevicesUploadedLegacy(Measurement* measurement);

    // Dashboard summaries (VeskaKitModelDashboard.cpp); `from` and `to` are inclusive sample
    // numbers. Each gives an empty object when its inputs are missing.
    Q_INVOKABLE int getHrHistogramBinWidth() const;
    Q_INVOKABLE QStringList getHrHistogramCategories() const;
    // Share of the 2-s heart-rate values per 5-bpm bin "40" to "200".
    Q_INVOKABLE QJsonObject getHrHistogram(Measurement* measurement, QString deviceSerialString, quint32 from,
                                           quint32 to) const;
    // Number of samples per heart-rate zone of the kit's hip sensor.
    Q_INVOKABLE QJsonObject getHrZonesHistogram(Measurement* measurement, QString kitIDString, quint32 from,
                                                quint32 to) const;
    // Daily statistics per day with totals, each day's sample range and heart-rate extremes.
    Q_INVOKABLE QJsonObject getActivitiesSummary(Measurement* measurement, QString kitID) const;
    // Distance, valid-heart-rate and activity per hour of one day (dayNumber from 1) or of all
    // days together (0 or below).
    Q_INVOKABLE QJsonObject getHourlyStats(Measurement* measurement, QString deviceSerialString,
                                           int dayNumber) const;

    using KitModel::isKitAvailable;
    using KitModel::setData;

public slots:
    void reorder() override;
    void addKit(Kit* kit) override;
    void setData(int row, QVariant value, int roleName) override;
    void addSelectedKitsToMeasurement(QString measurementID) override;
    void addAllOnlineKitsToMeasurement(quint64 measurementID) override;
    // Sends a processed kit back to uploaded, so that it is processed again.
    void resetKitProcessed(QString kitID);
    // Makes the kit of the measurement (a QML measurement object) due again, whatever page the
    // model is bound to, for a forced run of it; false, with the reason in the processing
    // progress, when it cannot be processed.
    bool reprocessKit(QObject* measurement, QString kitID);
    // A sensor's upload of the measurement ended without its data: its uploading kit goes back
    // to stopped (stored), and is not uploaded again by itself until a sensor of it has been
    // offline and comes back.
    void deviceUploadFailed(quint64 deviceSerial, quint64 measurementID);

signals:
    // Besides the base's: the notify signal of KitsProcessed, which also receives the forwarded
    // state changes of the kits of a measurement.
    void kitStateChanged();
    void foundKitHrBelt(HrBeltDevice* belt);

private:
    // Copies the kit into the measurement as configured; false when it holds the kit already.
    bool copyConfiguredKit(Measurement* measurement, Kit* kit);
    VeskaKit* veskaKitByID(const QString& kitID) const;

    bool autoMode = false;
    // (measurement, kit) whose automatic upload failed while the kit's sensors stayed online.
    QSet<QPair<quint64, quint64>> uploadFailedKits;
};
