#pragma once

#include <QString>

class Measurement;

// Keeps a device's stored data of one measurement (its track-list file "Data/<id>/<id>_<serial>.tst"
// and its track folder "Data/<id>/<serial>/") aside while the device uploads that measurement
// again, so that a failed upload leaves the earlier data as they were.
//
// The kept copy is the track folder renamed to "Data/<id>/<serial>.kept/" with the track-list
// file inside; no scan of stored items looks there. A kept copy that is found when a new upload
// starts is the good one (an earlier upload was interrupted): the device's current data are
// then partial and are not kept. The folders are those of the measurement's own session.
class PreviousUploadKeeper
{
public:
    static bool hasKept(const Measurement* measurement, quint64 deviceSerial);
    // The same in the session chosen now.
    static bool hasKept(quint64 measurementId, quint64 deviceSerial);
    // Unloads the device's data from the measurement and moves its files aside; true when a
    // kept copy exists afterwards. False (nothing moved) when the files cannot be moved.
    static bool keep(Measurement* measurement, quint64 deviceSerial);
    // Replaces whatever the device has in the measurement by the kept copy, loads it back and
    // marks the device uploaded again; false when there is no kept copy or it cannot be moved.
    static bool restore(Measurement* measurement, quint64 deviceSerial);
    // A running upload needs the kept copy until it restores or discards it: restoreLeftOver
    // leaves it alone.
    static void holdKept(const Measurement* measurement, quint64 deviceSerial);
    // The new upload is stored: the kept copy goes.
    static void discard(const Measurement* measurement, quint64 deviceSerial);
    // Puts back every kept copy of the session that no running upload holds (left by a run
    // that ended mid-upload) and marks its device uploaded in the stored measurement; the number
    // put back.
    static int restoreLeftOver();

private:
    // `data` is the session's data folder.
    static QString measurementFolder(const QString& data, quint64 measurementId);
    static QString deviceFolder(const QString& data, quint64 measurementId, quint64 deviceSerial);
    static QString keptFolder(const QString& data, quint64 measurementId, quint64 deviceSerial);
    static QString trackListFileName(quint64 measurementId, quint64 deviceSerial);
    // Moves the kept copy back in place of the device's current files.
    static bool restoreFiles(const QString& data, quint64 measurementId, quint64 deviceSerial);
};
