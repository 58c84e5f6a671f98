#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

class MeasurementController;
class PlotterBackendParameters;
class Track;

// Fills chart series from the stored tracks of host measurements: line and scatter series
// (one track against sample number or time), 3D scatter series (three tracks as x, y, z), pie
// series (a track of maps) and bar sets. QML asks for a parameter object, fills it in and hands
// it to an update slot; the back-end disposes of it.
//
// Threads: the back-end and every series belong to the user-interface thread. The update slots
// check the request and find the measurement there; the tracks are read and the points built
// on the global thread pool; the result goes back into the series by a queued call on the
// user-interface thread, so a series deleted meanwhile is simply skipped. The back-end waits
// for its running fills when it is destroyed.
//
// Every fill started for a series takes the next generation number of that series. A fill
// whose series all have newer generations is overtaken: it is dropped before it reads (the
// scatter and pie fills also stop between the chunks they read, and write only their series'
// newest generation). A line fill that has begun reading finishes and is written unless a
// newer generation has been written into the series already, so a slow fill never overwrites
// a newer window, and a series asked for a new window every few milliseconds still shows the
// latest one each fill can deliver instead of none. Fills for the same series (the same list)
// run one after another in one pool task, so quick requests while scrolling queue no pile of
// reads: a waiting fill is dropped as soon as a newer one overtakes it, and the newest one is
// always run.
//
// Chunks: a line fill that has shown its window loads the chunks of the next window one scroll
// step further on (the step between the series' last two requests) until a newer request comes.
// Per track, the kKeptChunksPerTrack chunks that the plots used last stay in memory; older
// ones are released (not those in use or unsaved). A thinned fill of a
// wide window reads the records it draws straight from the chunk files and loads no chunk.
class PlotterBackend : public QObject
{
    Q_OBJECT
public:
    enum PlotterTypes {
        KLineSeriesType = 1,
        KVideoPlotterType = 2,
        KScatter3DType = 3,
        K3DScene = 4,
        KPieChart = 5,
        KBarSet = 6,
        KAreaSeries = 7,
    };
    Q_ENUM(PlotterTypes)

    // The plot kinds of the plot catalogue. KmaxAvailablePlotters is an ordinary member, not a
    // count.
    enum AvailablePlotters {
        KDummyPlot = 0,
        KxyzAccLineSeries = 1,
        KxyzGyrLineSeries = 2,
        KxyzMagLineSeries = 3,
        KorientationCorvent6axis = 4,
        KorientationCorvent9axis = 5,
        KxyzMagScatter3D = 6,
        KaccXYZrotationEarthReference = 7,
        KmagXYZrotationEarthReference = 8,
        KmaxAvailablePlotters = 9,
        KBallDetection = 10,
        KVideoPlotter = 11,
        KAirPressureSeries = 12,
        KOrientationProjection = 13,
        KlegPlot6axis = 14,
        KBallContact3D = 15,
        KTemperature = 16,
        KSpeedEstimation = 17,
        KBallDetectionUnified = 18,
        KxyzAccLineSeriesEarthRef = 19,
        KTagPieChart = 20,
        KGctBarPlot = 21,
        KGonioMetry = 22,
        KOrientationDSPMadgwick = 23,
        KGonioLineSeries = 24,
        KAbsoluteAngleLineSeries = 25,
        KorientationCorvent_MPU_MAD = 26,
        KorientationCorvent_MPU_MAH = 27,
        KStrideLength = 28,
        KOrientationDSPMahony = 29,
    };
    Q_ENUM(AvailablePlotters)

    // Chunks per plotted track kept in memory for scrolling back and forth (with the default
    // chunk of 99968 samples, about 1.2 MB each).
    static constexpr int kKeptChunksPerTrack = 8;

    explicit PlotterBackend(MeasurementController* measurementController, QObject* parent = nullptr);
    ~PlotterBackend() override;

    void init() {}
    // A new request object without parent, owned by the program (not by the QML engine).
    Q_INVOKABLE PlotterBackendParameters* getParams();
    // A track id, a device id and a target series are given; each failure is logged.
    bool checkParams(PlotterBackendParameters* params);

public slots:
    // Each starts one pool task and returns at once; the request object is disposed of.
    void updateXYParallel(PlotterBackendParameters* params);
    void updateXYZParallel(PlotterBackendParameters* params);
    void updatePieSeriesParallel(PlotterBackendParameters* params);
    // Fills a bar set with the whole track at once, on the calling thread.
    void updateBarSet(QObject* obj, QString MeasurementIdStr, QString DeviceIdStr, ushort trackId);

public:
    // Fills given up because newer ones overtook them, before or while reading.
    quint64 droppedFills() const { return dropped.load(); }

signals:
    // After a pie series has been refilled.
    void pieSeriesUpdateComplete();
    // Declared for QML; never emitted.
    void vectorSample(qulonglong deviceSerial, uint trackId, uint sampleNumber, QList<double> data);

private slots:
    void forgetSeries(QObject* series);

private:
    struct Request;
    struct SeriesClock
    {
        // Newest generation asked for; read by the pool.
        std::atomic<quint64> asked{0};
        // Generation of the points the series shows; user-interface thread only.
        quint64 shown = 0;
        // The window of the last line request, to tell the scroll step; user-interface thread.
        bool hasWindow = false;
        qint64 lastLeft = 0;
        qint64 lastRight = 0;
    };
    using Stamp = std::shared_ptr<SeriesClock>;
    // Fills waiting for one series, and whether a pool task runs them.
    struct Lane;
    // The series counters of a request: fills with the same targets share a lane.
    using LaneKey = QVector<const void*>;

    // Finds the measurement of the request and copies its clock on the calling thread; false
    // (logged) when it is unknown.
    bool takeRequest(PlotterBackendParameters* params, Request& request);
    // Pool work.
    void updateXY(const Request& request);
    void updateXYZ(const Request& request);
    void updatePieSeries(const Request& request);
    // Hands the points of a line fill to its series on the user-interface thread.
    void deliverPoints(const Request& request, QVector<QPointF> points);
    // Queues the work in the lane of the request's series; the lane's pool task disposes
    // of the request object when done.
    void startFill(Request& request, void (PlotterBackend::*work)(const Request&));
    // Pool task: runs the fills of a lane until none is waiting.
    void runLane(const LaneKey& key);
    // Adds the next generation of a series to the request (user-interface thread).
    void stampSeries(Request& request, QObject* series);
    // True when no series of the request still waits for its generation (any thread).
    static bool overtaken(const Request& request);
    // True while the `index`-th generation of the request is its series' newest.
    static bool isNewest(const Request& request, int index);
    // True while no newer generation than the `index`-th of the request has been written into
    // its series (user-interface thread).
    static bool newerThanShown(const Request& request, int index);
    // Loads the chunks of the window one scroll step beyond the request's, while no newer
    // request for its series has come (pool thread, after the request's fill).
    void readAhead(const Request& request, Track* track, qint64 left, qint64 right);
    // Notes the chunks starting at `keys` as the newest that the plots of `track` use and lets
    // go of the least recently used ones beyond the bound (pool thread).
    void keepChunks(Track* track, const QVector<quint32>& keys);
    // Runs `write` on the user-interface thread later.
    template <class Write>
    void deliver(Write write);

    MeasurementController* measurementController = nullptr;
    // Held while results are written into series.
    QMutex seriesMutex;
    // Fills started and perhaps still running; finished ones are dropped as new ones start.
    QList<QFuture<void>> runningFills;
    // Newest generation per target series; the map is only touched on the user-interface
    // thread, the counters are read by the pool.
    QHash<QObject*, Stamp> seriesGeneration;
    QMutex laneMutex;
    QHash<LaneKey, Lane*> lanes;
    std::atomic<quint64> dropped{0};
    // Per track, the first sample numbers of the chunks its plots used, the newest first.
    QMutex keptMutex;
    QHash<Track*, QVector<quint32>> keptChunks;
};
