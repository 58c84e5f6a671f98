/*
 * Keeps a hold on a measurement for as long as a handle points at it. Construction takes the hold,
 * and reset or destruction gives it back with the same purpose. A copy takes a hold of its own,
 * while a move passes the existing hold on without changing the count.
 */
#include "Datalayer/MeasurementHandle.h"

#include "Datalayer/Measurement.h"

MeasurementHandle::MeasurementHandle(Measurement* measurement, HoldPurpose purpose)
    : measurement(measurement), purpose(purpose)
{
    if (measurement)
        measurement->hold(purpose);
}

MeasurementHandle::MeasurementHandle(const MeasurementHandle& other)
    : MeasurementHandle(other.measurement.data(), other.purpose)
{
}

MeasurementHandle::MeasurementHandle(MeasurementHandle&& other) noexcept
    : measurement(other.measurement), purpose(other.purpose)
{
    // Cleared so that the moved-from handle's destructor releases nothing.
    other.measurement.clear();
}

MeasurementHandle& MeasurementHandle::operator=(const MeasurementHandle& other)
{
    // Copy, then move: the move releases this handle's old hold, and the copy's new hold takes its
    // place.
    if (this != &other)
        *this = MeasurementHandle(other);
    return *this;
}

MeasurementHandle& MeasurementHandle::operator=(MeasurementHandle&& other) noexcept
{
    if (this != &other) {
        reset();
        measurement = other.measurement;
        purpose = other.purpose;
        other.measurement.clear();
    }
    return *this;
}

MeasurementHandle::~MeasurementHandle()
{
    reset();
}

Measurement* MeasurementHandle::get() const
{
    return measurement.data();
}

void MeasurementHandle::reset()
{
    // The guarded pointer is null once the measurement is gone, so nothing is released then.
    if (Measurement* held = measurement.data())
        held->release(purpose);
    measurement.clear();
}
