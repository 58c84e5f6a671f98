#pragma once

#include "Datalayer/Storable.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>

class Track;

// The tracks of one device (or other owner key) in one measurement, one track per track id, in
// the order in which they were added. Slot n of the device's sample records is the n-th track
// its latest header announced (getTrackBySlot), whatever the order the list was built or read
// back in. The list has a small file of its own ("tst", in the measurement's data folder); its
// tracks are found by scanning the device's folder.
//
// A list lives on the track thread but is called directly from any thread: the track-add lock
// (not recursive) guards the map and the order, and results are copies. Destroying a list leaves
// its tracks alone; unload it first when they are to go.
//
// File record (big-endian, Qt data stream defaults): version (qint64), device serial, measurement
// id (quint64), the track file names by track id (written for information, never read). Files of
// version 20170319 and older embed their tracks instead: a count, then per track its 16-bit id
// and its track record, then the order as a count and 16-bit ids.
class TrackList : public Storable
{
    Q_OBJECT
public:
    // `dataPath`: the data folder of the measurement's session (none: the selected one).
    TrackList(quint64 deviceSerial, quint64 measurementId, const QString& dataPath = QString());
    ~TrackList() override;

    // The track of the id; with autoCreate a missing one is made, added and saved.
    Track* getTrackById(quint16 trackId, bool autoCreate);
    bool containsTrack(int trackID);
    // In ascending track-id order.
    QList<Track*> getAllTracks();
    quint16 numberOfTracks();
    // The id at that slot; 0 (with a debug line) beyond the last one.
    quint16 getTrackIdByIndex(quint8 index);
    Track* getTrackByIndex(quint8 index);
    // The track of the device's record slot: the slot-th track the device announced (a header
    // announces every slot in order); before any announcement, the track at that position.
    Track* getTrackBySlot(quint8 slot);
    // The announcement of the device's tracks is complete: the next announced track begins a
    // new one (another header, a new stream).
    void closeAnnouncement();
    quint64 getDeviceSerial() const { return deviceSerial; }
    quint64 getMeasurementId() const { return measurementId; }

    // Releases, unloads and deletes (deferred) every track and empties the list, which is
    // then on its way out: it writes its file no more (see Storable::retire).
    void unloadData();
    void unloadDataNoLock();
    // Reads the track files of the device's folder into the list; a file of a listed id
    // replaces that track and keeps its place, tracks new to the list follow in ascending id
    // order (never in the order of the files' times, which a save in the same millisecond
    // leaves to chance).
    void scanForMeasurementDataOnDisk();
    void emitComplete();

    QString displayName() override;
    QString generateFileName() override;
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

public slots:
    // Puts the track into the list (another track of its id is destroyed), moves its id to the
    // end of the order and stamps the list's ids on it; with autosave the track and the list
    // are saved.
    Track* AddTrack(Track* trackToAdd, bool autosave = true);
    // Puts the track into the list in place of the one of its id, which is handed back (null:
    // none) and left as it is, files and all; the track's files go under `dataPath` (a data
    // folder). Nothing is saved.
    Track* exchangeTrack(Track* track, const QString& dataPath);
    // Takes the track of the id out of the list and hands it over (null: none). Nothing is saved.
    Track* takeTrack(quint16 trackId);
    // A track announced by a device: the listed one or a new one (saved), then its width,
    // configuration index and down-sampling factor in memory. It takes the next record slot.
    Track* AddTrack(quint16 trackID, quint16 downSampling, quint8 trackWidth, quint8 configIndex);
    void saveAllTracksToDisk();

signals:
    void trackListChanged(quint64 deviceSerial);
    void complete(TrackList* trackList);
    void loadedTrackListFromDisk(TrackList* tracklist);

protected:
    // A list in memory that lost tracks (an empty one made before the data were read, one
    // unloaded under its user) is not written over a stored list naming track files on disk.
    QString saveWouldLose() override;

private:
    quint64 recordMeasurementId() const override { return measurementId; }
    void readRecord(QDataStream& stream);
    void takeOver(TrackList& from);
    // What follows a clean read: tracks unloaded, old embedded tracks taken in and written as
    // track files, the folder scanned and an old file rewritten.
    void finishLoading(qint64 elapsedSinceReadBegan);
    // Installs embedded tracks read from an old file, writes each as a track file with its
    // chunks found; false when any of them could not be written.
    bool migrateEmbeddedTracks();

    QMap<quint16, Track*> TrackMap;
    QList<quint16> TrackOrder;
    // Ids in the order the device announced them (its record slots); kept in memory only.
    QList<quint16> AnnouncedOrder;
    bool announcementClosed = false;
    quint64 deviceSerial = 0;
    quint64 measurementId = 0;
    QMutex TrackAddMutex;

    qint64 loadedVersion = 0;
    // Tracks embedded in an old file, read but not yet in the list.
    QList<QPair<quint16, Track*>> embeddedTracks;
    QList<quint16> embeddedOrder;
};
