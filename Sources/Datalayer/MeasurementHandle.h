#pragma once

#include <QPointer>

class Measurement;

// What work holds a measurement for; a refused delete names it.
enum class HoldPurpose {
    Upload,
    LiveStream,
    Setup,
    Processing,
    Plot,
    MagnetometerCalibration,
};
constexpr int kHoldPurposes = int(HoldPurpose::MagnetometerCalibration) + 1;

// A hold on a measurement for work that outlives a pass of the event loop: taken once when the
// work starts and kept until its clean-up, so that no rescan of the session folder frees the
// measurement under it (see Measurement::hold). Copies hold too. A handle may be dropped on any
// thread; it is taken on the measurement's thread or from another handle.
class MeasurementHandle
{
public:
    MeasurementHandle() = default;
    MeasurementHandle(Measurement* measurement, HoldPurpose purpose);
    MeasurementHandle(const MeasurementHandle& other);
    MeasurementHandle(MeasurementHandle&& other) noexcept;
    MeasurementHandle& operator=(const MeasurementHandle& other);
    MeasurementHandle& operator=(MeasurementHandle&& other) noexcept;
    ~MeasurementHandle();

    Measurement* get() const;
    Measurement* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const Measurement* other) const { return get() == other; }
    bool operator!=(const Measurement* other) const { return get() != other; }
    void reset();

private:
    // Guarded against a measurement freed by others than the rescan (the program's end, a
    // set-up's own test measurement), which no hold keeps.
    QPointer<Measurement> measurement;
    HoldPurpose purpose = HoldPurpose::Setup;
};
