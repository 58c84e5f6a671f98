#pragma once

#include "Datalayer/Storable.h"

// Ellipsoid fitted to a sensor's raw magnetometer samples.
struct calibrationMatrixElipsoid
{
    double e_center[3] = {};
    double e_radii[3] = {};
    // 3 x 3 axis directions, in the element order of the fitting and compensation kernels.
    double e_eigenvecs[9] = {};
    // Coefficients of the algebraic form; kept for reference only.
    double e_algebraic[9] = {};
};

// The magnetometer calibration of one sensor, fitted from one measurement. One file per
// measurement and sensor in the calibration folder; CorvenHelper::getLatestCalibration finds
// the newest one of a sensor.
class CalibrationDataMatrix : public Storable
{
    Q_OBJECT
public:
    CalibrationDataMatrix();
    CalibrationDataMatrix(quint64 MeasurementId, quint64 DeviceSerial, calibrationMatrixElipsoid matrix);

    quint64 getMeasurementId() const { return MeasurementId; }
    quint64 getDeviceSerial() const { return DeviceSerial; }
    calibrationMatrixElipsoid getMatrix() const { return matrix; }
    void getCenter(double (&center)[3]) const;
    void getRadii(double (&radii)[3]) const;
    void getEigenVecs(double (&eigenVecs)[9]) const;
    void debugPrint() const;

    QString displayName() override { return Name; }
    QString generateFileName() override;
    QString storagePath() override;
    QString entityName() override { return QStringLiteral("CalibrationDataMatrix"); }
    QString fileEnding() override { return QStringLiteral("tscdm"); }
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

signals:
    void loadedCalibrationDataMatrixFromDisk(CalibrationDataMatrix* loaded);

private:
    void readRecord(QDataStream& stream);

    QString Name;
    quint64 MeasurementId = 0;
    quint64 DeviceSerial = 0;
    calibrationMatrixElipsoid matrix;
};
