/*
 * Keeps one sensor's fitted ellipsoid and its ids, and moves them to and from a binary stream.
 * saveToStream writes the serialization version, the measurement id, the device serial and then
 * the four arrays in a fixed order, and readRecord reads them back in that same order.
 * tryLoadFromStream passes readStoredRecord four callbacks: one creates a record, one reads a
 * record, one copies a loaded record into this object and one emits the loaded signal.
 */
#include "Datalayer/CalibrationDataMatrix.h"

#include "CorvenHelper.h"
#include "Helper.h"

#include <QStringList>
#include <QtDebug>

#include <algorithm>
#include <iterator>

namespace {

// N is deduced from the array, so exactly as many values are written as the struct's array holds.
template <size_t N>
void writeValues(QDataStream& stream, const double (&values)[N])
{
    for (double v : values)
        stream << v;
}

// This reads the same count that writeValues wrote, and fields are restored only when the stream
// order matches.
template <size_t N>
void readValues(QDataStream& stream, double (&values)[N])
{
    for (double& v : values)
        stream >> v;
}

template <size_t N>
QString joined(const double (&values)[N])
{
    QStringList texts;
    for (double v : values)
        texts << QString::number(v);
    return texts.join(QLatin1Char(','));
}

} // namespace

CalibrationDataMatrix::CalibrationDataMatrix() : Storable(nullptr) {}

CalibrationDataMatrix::CalibrationDataMatrix(quint64 MeasurementId, quint64 DeviceSerial,
                                             calibrationMatrixElipsoid matrix)
    : Storable(nullptr), MeasurementId(MeasurementId), DeviceSerial(DeviceSerial), matrix(matrix)
{
}

void CalibrationDataMatrix::getCenter(double (&center)[3]) const
{
    std::copy(std::begin(matrix.e_center), std::end(matrix.e_center), center);
}

void CalibrationDataMatrix::getRadii(double (&radii)[3]) const
{
    std::copy(std::begin(matrix.e_radii), std::end(matrix.e_radii), radii);
}

void CalibrationDataMatrix::getEigenVecs(double (&eigenVecs)[9]) const
{
    std::copy(std::begin(matrix.e_eigenvecs), std::end(matrix.e_eigenvecs), eigenVecs);
}

void CalibrationDataMatrix::debugPrint() const
{
    qDebug().noquote() << " calibrationDataMatrix Center: " + joined(matrix.e_center);
    qDebug().noquote() << " calibrationDataMatrix Radii: " + joined(matrix.e_radii);
    qDebug().noquote() << " calibrationDataMatrix eigenvecs: ";
    for (double v : matrix.e_eigenvecs)
        qDebug() << v;
}

QString CalibrationDataMatrix::generateFileName()
{
    // Hex measurement id, an underscore, then hex serial: ids 255 and 16 give "ff_10" before
    // sanitising.
    return Helper::SanitizeFileName(QString::number(MeasurementId, 16) + QLatin1Char('_')
                                    + QString::number(DeviceSerial, 16));
}

QString CalibrationDataMatrix::storagePath()
{
    return CorvenHelper::getCalibrationPath();
}

void CalibrationDataMatrix::saveToStream(QDataStream& stream)
{
    // The version goes first because readRecord checks it before any field, and every later field
    // must follow readRecord's order.
    stream << qint64(Helper::SerializationVersion()) << MeasurementId << DeviceSerial;
    writeValues(stream, matrix.e_center);
    writeValues(stream, matrix.e_radii);
    writeValues(stream, matrix.e_eigenvecs);
    writeValues(stream, matrix.e_algebraic);
}

void CalibrationDataMatrix::readRecord(QDataStream& stream)
{
    // No field depends on the version.
    qint64 version = 0;
    // If the version cannot be read, every field keeps its value.
    if (!RecordStream::readVersion(stream, version))
        return;
    stream >> MeasurementId >> DeviceSerial;
    readValues(stream, matrix.e_center);
    readValues(stream, matrix.e_radii);
    readValues(stream, matrix.e_eigenvecs);
    readValues(stream, matrix.e_algebraic);
}

bool CalibrationDataMatrix::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues,
                                              Storable** created)
{
    return readStoredRecord<CalibrationDataMatrix>(
        stream, replaceOwnValues, created, [] { return new CalibrationDataMatrix; },
        [](CalibrationDataMatrix& record, QDataStream& in) { record.readRecord(in); },
        [this](CalibrationDataMatrix& from) {
            // This copies all fields of the loaded record into this object.
            Name = from.Name;
            MeasurementId = from.MeasurementId;
            DeviceSerial = from.DeviceSerial;
            matrix = from.matrix;
        },
        [this](CalibrationDataMatrix* record) { emit loadedCalibrationDataMatrixFromDisk(record); });
}
