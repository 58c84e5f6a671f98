#include "Datalayer/PlotterBackend.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/ChunkFileSampler.h"
#include "Datalayer/LinePointBuilder.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementHandle.h"
#include "Datalayer/PlotterBackendParameters.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Helper.h"

#include <QMetaType>
#include <QMutexLocker>
#include <QPair>
#include <QPointer>
#include <QQmlEngine>
#include <QThreadPool>
#include <QVector>
#include <QtCharts/QAbstractAxis>
#include <QtCharts/QAbstractSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>
#include <QtCharts/QXYSeries>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDataVisualization/QScatter3DSeries>
#include <QtDataVisualization/QScatterDataProxy>
#include <QtDebug>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

using namespace QtCharts;
using namespace QtDataVisualization;

namespace {

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

void logInvalidSeries()
{
    qDebug() << "invalid series passed to plotterbackend update, abort";
}

void logMissingTrack(quint16 trackId)
{
    qDebug().noquote() << " Track " + hex(trackId) + " not found in tracklist in PlotterBackend update.";
}

// Disposes of a request object when the slot that received it returns, unless a pool task
// has taken it over.
class Disposal
{
public:
    explicit Disposal(QObject* object) : object(object) {}
    ~Disposal()
    {
        if (object)
            object->deleteLater();
    }
    Disposal(const Disposal&) = delete;
    Disposal& operator=(const Disposal&) = delete;
    void release() { object = nullptr; }

private:
    QObject* object;
};

// The stored sample nearest to `sampleNumber` on the `direction` side, at any distance.
LinePointBuilder::Neighbour neighbourOf(Track* track, quint32 sampleNumber, Track::SearchDirection direction)
{
    constexpr quint32 anyDistance = std::numeric_limits<quint32>::max();
    LinePointBuilder::Neighbour neighbour;
    bool exact = false;
    bool inexact = false;
    quint32 found = sampleNumber;
    double value = track->getScalarSample(sampleNumber, &exact, &inexact, anyDistance, direction, &found);
    if (!exact && !inexact && direction == Track::Right) {
        // The track looks only inside the chunk that covers the number; past that chunk's last
        // sample the neighbour is the first sample of the next chunk.
        for (TrackChunk* chunk : track->getTrackChunks()) {
            if (chunk->getMinSample() > sampleNumber && chunk->getNumberOfSamples() > 0) {
                value = track->getScalarSample(chunk->getMinSample(), &exact, &inexact, anyDistance,
                                               Track::Right, &found);
                break;
            }
        }
    }
    if (exact || inexact) {
        neighbour.found = true;
        neighbour.sampleNumber = found;
        neighbour.value = value;
    }
    return neighbour;
}

// Thinned reads take single records from the chunk files from this step on: below it most
// records of a chunk are drawn anyway and decoding it whole costs less than seeking.
constexpr quint32 kFileSampleStep = 256;

enum class ThinnedRead { Done, Stopped, Failed };

// The thinned walk of `builder` over [from, to] with the chunks that lie wholly inside the
// window and are not in memory sampled from their files at just the positions the walk reads;
// the other chunks are read in place. Called under the track's chunk-list lock, with `chunks`
// in order and without overlaps. Failed when a file does not check out: the caller then reads
// the window the usual way.
ThinnedRead useThinnedSamples(const QList<TrackChunk*>& chunks, quint32 from, quint32 to,
                              const LinePointBuilder& builder,
                              const std::function<void(const QVector<LinePointBuilder::Run>&)>& use,
                              const std::function<bool()>& stopped)
{
    struct Part
    {
        TrackChunk* chunk = nullptr;
        LinePointBuilder::Run run;
        qint64 base = 0;
        std::vector<qint64> positions;
        std::vector<quint32> numbers;
        std::vector<double> values;
    };
    std::vector<Part> parts;
    std::vector<std::unique_ptr<TrackChunk::UsageReference>> pins;
    qint64 total = 0;
    for (TrackChunk* chunk : chunks) {
        if (chunk->getNumberOfSamples() == 0 || chunk->getMaxSample() < from)
            continue;
        if (chunk->getMinSample() > to)
            break;
        if (stopped())
            return ThinnedRead::Stopped;
        Part part;
        part.base = total;
        if (chunk->getMinSample() >= from && chunk->getMaxSample() <= to && !chunk->hasSamplesInMemory()
            && !chunk->isDirty()) {
            part.chunk = chunk;
            part.run.count = int(chunk->getNumberOfSamples());
        } else {
            pins.push_back(std::make_unique<TrackChunk::UsageReference>(chunk));
            if (!chunk->scalarSamplesInPlace(from, to, &part.run.numbers, &part.run.values, &part.run.count)
                || part.run.count == 0)
                continue;
        }
        total += part.run.count;
        parts.push_back(std::move(part));
    }
    const std::vector<qint64> needed = builder.positionsNeeded(total);
    auto next = needed.cbegin();
    QVector<LinePointBuilder::Run> runs;
    runs.reserve(int(parts.size()));
    for (Part& part : parts) {
        const qint64 end = part.base + part.run.count;
        if (part.chunk) {
            for (; next != needed.cend() && *next < end; ++next)
                part.positions.push_back(*next - part.base);
            if (stopped())
                return ThinnedRead::Stopped;
            if (!ChunkFileSampler::read(part.chunk->getAbsoluteFileName(), quint32(part.run.count), part.positions,
                                        &part.numbers, &part.values))
                return ThinnedRead::Failed;
            part.run.numbers = part.numbers.data();
            part.run.values = part.values.data();
            part.run.positions = part.positions.data();
            part.run.known = int(part.positions.size());
        } else {
            next = std::lower_bound(next, needed.cend(), end);
        }
        runs.append(part.run);
    }
    use(runs);
    return ThinnedRead::Done;
}

// Hands `use` the scalar samples of [from, to] as runs read in place, in ascending order, while
// the track's chunk list stays locked. `stopped` is asked before each chunk; when it says so
// `use` is not called and the result is false. A chunk that cannot be loaded is passed over.
// With a `thinning` walk whose step is wide, the chunks that are not in memory are sampled from
// their files instead of loaded.
bool useScalarSamples(Track* track, quint32 from, quint32 to,
                      const std::function<void(const QVector<LinePointBuilder::Run>&)>& use,
                      const std::function<bool()>& stopped, const LinePointBuilder* thinning = nullptr)
{
    ChunkListLocker lock(track, Q_FUNC_INFO);
    const QList<TrackChunk*> chunks = track->getTrackChunks();
    QVector<LinePointBuilder::Run> runs;
    bool overlap = false;
    const TrackChunk* previous = nullptr;
    for (const TrackChunk* chunk : chunks) {
        if (chunk->getNumberOfSamples() == 0)
            continue;
        if (previous && chunk->getMinSample() <= previous->getMaxSample()) {
            overlap = true;
            break;
        }
        previous = chunk;
    }
    if (overlap) {
        // Chunk files of older runs overlap: the track merges and sorts their pairs.
        const auto pairs = track->getScalarSamplePairs(from, to, stopped);
        if (stopped())
            return false;
        const std::vector<quint32> numbers(pairs.first.cbegin(), pairs.first.cend());
        const std::vector<double> values(pairs.second.cbegin(), pairs.second.cend());
        if (!numbers.empty())
            runs.append({numbers.data(), values.data(), int(std::min(numbers.size(), values.size())), nullptr, 0});
        use(runs);
        return true;
    }
    if (thinning && thinning->step >= kFileSampleStep) {
        switch (useThinnedSamples(chunks, from, to, *thinning, use, stopped)) {
        case ThinnedRead::Done: return true;
        case ThinnedRead::Stopped: return false;
        case ThinnedRead::Failed: break;
        }
    }
    // The chunks stay in use until `use` is done with their samples.
    std::vector<std::unique_ptr<TrackChunk::UsageReference>> pins;
    for (TrackChunk* chunk : chunks) {
        if (chunk->getMaxSample() < from)
            continue;
        if (chunk->getMinSample() > to)
            break;
        if (stopped())
            return false;
        pins.push_back(std::make_unique<TrackChunk::UsageReference>(chunk));
        LinePointBuilder::Run run;
        if (chunk->scalarSamplesInPlace(from, to, &run.numbers, &run.values, &run.count) && run.count > 0)
            runs.append(run);
    }
    use(runs);
    return true;
}

// The window of a request in sample numbers: the whole track when both edges are 0.
struct Window
{
    qint64 left = 0;
    qint64 right = 0;
    // Reading starts at sample 0 at the earliest.
    qint64 from() const { return std::max<qint64>(0, left); }
    bool isEmpty() const { return right < from(); }
};

Window windowOf(Track* track, const PlotterBackendParameters& params)
{
    if (params.rangeLeft != 0 || params.rangeRight != 0)
        return {params.rangeLeft, params.rangeRight};
    return {track->getMinSampleNumber(), track->getMaxSampleNumber()};
}

// Reads the pairs of the window with just its chunks loaded for the read.
template <class Read>
auto readWindow(Track* track, const Window& window, Read read)
{
    const quint32 from = quint32(window.from());
    const quint32 to = quint32(window.right);
    track->requestData(from, to);
    auto pairs = read(from, to);
    track->releaseData(from, to);
    return pairs;
}

} // namespace

struct PlotterBackend::Request
{
    // Read on the pool thread: nothing writes to it once it has been handed over.
    PlotterBackendParameters* params = nullptr;
    // Held until the fill is done or overtaken: a rescan meanwhile does not free it.
    MeasurementHandle measurement;
    quint64 measurementId = 0;
    quint64 device = 0;
    qint64 startMs = 0;
    quint16 rate = 1;
    // Guards, only looked at on the user-interface thread.
    QList<QPointer<QObject>> series2D;
    QPointer<QScatter3DSeries> scatter;
    QPointer<QPieSeries> pie;
    // One generation per target series (series2D, or the one scatter or pie series), with the
    // series' counter; a null counter stands for a null series.
    QVector<Stamp> stamps;
    QVector<quint64> generations;
    void (PlotterBackend::*work)(const Request&) = nullptr;
    // How far the window moved since the series' request before; 0: unknown or not moved.
    qint64 stride = 0;
    // Checked by the pool work before reading and between chunks.
    std::function<bool()> stopped() const
    {
        return [this] { return PlotterBackend::overtaken(*this); };
    }
};

struct PlotterBackend::Lane
{
    bool running = false;
    QList<Request> waiting;
};

PlotterBackend::PlotterBackend(MeasurementController* measurementController, QObject* parent)
    : QObject(parent), measurementController(measurementController)
{
    // Chart series and axes travel between QML and the back-end inside variants.
    qRegisterMetaType<QAbstractSeries*>("QAbstractSeries *");
    qRegisterMetaType<QAbstractAxis*>("QAbstractAxis *");
}

PlotterBackend::~PlotterBackend()
{
    // Nothing will be shown any more: running fills stop at their next check.
    for (const Stamp& stamp : qAsConst(seriesGeneration))
        stamp->asked.fetch_add(1);
    // Running fills deliver to this object.
    for (QFuture<void>& fill : runningFills)
        fill.waitForFinished();
}

PlotterBackendParameters* PlotterBackend::getParams()
{
    auto* params = new PlotterBackendParameters;
    QQmlEngine::setObjectOwnership(params, QQmlEngine::CppOwnership);
    return params;
}

bool PlotterBackend::checkParams(PlotterBackendParameters* params)
{
    if (!params) {
        logInvalidSeries();
        return false;
    }
    if (params->trackId == 0 && params->trackXId == 0 && params->trackYId == 0 && params->trackZId == 0) {
        qDebug() << "invalid track id, abort";
        return false;
    }
    if (params->getDeviceId() == 0) {
        qDebug() << "invalid device id, abort";
        return false;
    }
    if (params->series2D.isEmpty() && !params->Series3D && !params->seriesPie) {
        logInvalidSeries();
        return false;
    }
    return true;
}

bool PlotterBackend::takeRequest(PlotterBackendParameters* params, Request& request)
{
    request.measurementId = params->getMeasurementId();
    request.measurement = MeasurementHandle(
        measurementController ? measurementController->getMeasurementOnHostById(request.measurementId) : nullptr,
        HoldPurpose::Plot);
    if (!request.measurement) {
        qDebug().noquote() << "Measurement " + hex(request.measurementId) + " not found in plotter backend, abort.";
        return false;
    }
    request.params = params;
    request.device = params->getDeviceId();
    // The measurement's record belongs to this thread; the pool gets a copy of its clock.
    request.startMs = request.measurement->getStartTime().toMSecsSinceEpoch();
    request.rate = request.measurement->getSamplingRate();
    return true;
}

void PlotterBackend::startFill(Request& request, void (PlotterBackend::*work)(const Request&))
{
    request.work = work;
    LaneKey key;
    for (const Stamp& stamp : qAsConst(request.stamps))
        key.append(stamp.get());
    {
        QMutexLocker lock(&laneMutex);
        Lane*& lane = lanes[key];
        if (!lane)
            lane = new Lane;
        // Waiting fills that this one overtakes never start.
        lane->waiting.append(request);
        for (int i = lane->waiting.size() - 2; i >= 0; --i) {
            if (overtaken(lane->waiting.at(i))) {
                lane->waiting.at(i).params->deleteLater();
                lane->waiting.removeAt(i);
                ++dropped;
            }
        }
        if (lane->running)
            return;
        lane->running = true;
    }
    runningFills.erase(std::remove_if(runningFills.begin(), runningFills.end(),
                                      [](const QFuture<void>& fill) { return fill.isFinished(); }),
                       runningFills.end());
    runningFills.append(QtConcurrent::run(QThreadPool::globalInstance(), [this, key] { runLane(key); }));
}

void PlotterBackend::runLane(const LaneKey& key)
{
    for (;;) {
        Request request;
        {
            QMutexLocker lock(&laneMutex);
            Lane* lane = lanes.value(key);
            while (!lane->waiting.isEmpty() && overtaken(lane->waiting.first())) {
                lane->waiting.takeFirst().params->deleteLater();
                ++dropped;
            }
            if (lane->waiting.isEmpty()) {
                lanes.remove(key);
                delete lane;
                return;
            }
            request = lane->waiting.takeFirst();
        }
        (this->*request.work)(request);
        request.params->deleteLater();
    }
}

void PlotterBackend::stampSeries(Request& request, QObject* series)
{
    if (!series) {
        request.stamps.append(Stamp());
        request.generations.append(0);
        return;
    }
    Stamp& stamp = seriesGeneration[series];
    if (!stamp) {
        // Dropped with the series, so a later object at the same address starts afresh.
        connect(series, &QObject::destroyed, this, &PlotterBackend::forgetSeries);
        stamp = std::make_shared<SeriesClock>();
    }
    request.stamps.append(stamp);
    request.generations.append(stamp->asked.fetch_add(1) + 1);
}

bool PlotterBackend::isNewest(const Request& request, int index)
{
    const Stamp& stamp = request.stamps.at(index);
    return stamp && stamp->asked.load() == request.generations.at(index);
}

bool PlotterBackend::newerThanShown(const Request& request, int index)
{
    const Stamp& stamp = request.stamps.at(index);
    return stamp && request.generations.at(index) > stamp->shown;
}

bool PlotterBackend::overtaken(const Request& request)
{
    for (int i = 0; i < request.stamps.size(); ++i) {
        if (isNewest(request, i))
            return false;
    }
    return true;
}

void PlotterBackend::forgetSeries(QObject* series)
{
    // Fills still running for the series stop at their next check.
    if (Stamp stamp = seriesGeneration.take(series))
        stamp->asked.fetch_add(1);
}

template <class Write>
void PlotterBackend::deliver(Write write)
{
    QMetaObject::invokeMethod(this, std::move(write), Qt::QueuedConnection);
}

void PlotterBackend::updateXYParallel(PlotterBackendParameters* params)
{
    Disposal disposal(params);
    if (params && params->trackId == 0) {
        qDebug() << "invalid track id, abort";
        return;
    }
    if (params && params->getDeviceId() == 0) {
        qDebug() << "invalid device id, abort";
        return;
    }
    if (!checkParams(params))
        return;
    if (params->series2D.isEmpty()) {
        logInvalidSeries();
        return;
    }
    Request request;
    if (!takeRequest(params, request))
        return;
    for (const QVariant& element : qAsConst(params->series2D)) {
        QObject* series = element.value<QObject*>();
        request.series2D.append(series);
        stampSeries(request, series);
    }
    // The scroll step, from the first series' request before.
    if (const Stamp& stamp = request.stamps.first()) {
        const bool ranged = params->rangeLeft != 0 || params->rangeRight != 0;
        if (ranged && stamp->hasWindow && params->rangeRight - params->rangeLeft == stamp->lastRight - stamp->lastLeft)
            request.stride = params->rangeLeft - stamp->lastLeft;
        stamp->hasWindow = ranged;
        stamp->lastLeft = params->rangeLeft;
        stamp->lastRight = params->rangeRight;
    }
    disposal.release();
    startFill(request, &PlotterBackend::updateXY);
}

void PlotterBackend::updateXYZParallel(PlotterBackendParameters* params)
{
    Disposal disposal(params);
    if (!checkParams(params))
        return;
    auto* scatter = qobject_cast<QScatter3DSeries*>(params->Series3D);
    if (!scatter) {
        logInvalidSeries();
        return;
    }
    Request request;
    if (!takeRequest(params, request))
        return;
    request.scatter = scatter;
    stampSeries(request, scatter);
    disposal.release();
    startFill(request, &PlotterBackend::updateXYZ);
}

void PlotterBackend::updatePieSeriesParallel(PlotterBackendParameters* params)
{
    Disposal disposal(params);
    if (!checkParams(params))
        return;
    if (!params->seriesPie) {
        logInvalidSeries();
        return;
    }
    Request request;
    if (!takeRequest(params, request))
        return;
    request.pie = params->seriesPie;
    stampSeries(request, params->seriesPie);
    disposal.release();
    startFill(request, &PlotterBackend::updatePieSeries);
}

void PlotterBackend::updateXY(const Request& request)
{
    TrackList* list = request.measurement->getTrackListConst(request.device);
    if (!list || !list->containsTrack(request.params->trackId))
        return;
    QVector<QPointF> points;
    if (Track* track = list->getTrackById(request.params->trackId, false)) {
        const Window window = windowOf(track, *request.params);
        if (window.isEmpty())
            return;
        const std::function<bool()> overtaken = request.stopped();
        if (overtaken()) {
            ++dropped;
            return;
        }
        LinePointBuilder builder;
        builder.left = window.left;
        builder.right = window.right;
        builder.timeAxis = request.params->xAxisTimeFormat;
        builder.startMs = request.startMs;
        builder.rate = request.rate;
        builder.gapAfterSecs = request.params->correctGapsAfterSecs;
        builder.gapValue = request.params->gapCorrectionValue;
        builder.step = request.params->getDownsamplingFactor();
        if (qint64(track->getMinSampleNumber()) < window.left)
            builder.leftNeighbour = neighbourOf(track, quint32(window.left - 1), Track::Left);
        if (window.right < qint64(track->getMaxSampleNumber()))
            builder.rightNeighbour = neighbourOf(track, quint32(window.right + 1), Track::Right);
        // Asked before each chunk: an overtaken fill stops before its first one; once it reads
        // it finishes, so that fills slower than the requests still get shown.
        bool reading = false;
        const std::function<bool()> stopped = [&reading, &overtaken] {
            if (reading)
                return false;
            if (overtaken())
                return true;
            reading = true;
            return false;
        };
        // The points are built straight from the stored samples, without copying them first.
        bool any = false;
        const quint32 from = quint32(window.from());
        const quint32 to = quint32(window.right);
        // A wide thinned walk samples the chunk files and loads at most the chunks at its edges.
        const bool thinned = builder.step >= kFileSampleStep;
        if (!thinned)
            track->requestData(from, to);
        const bool read = useScalarSamples(
            track, from, to,
            [&](const QVector<LinePointBuilder::Run>& runs) {
                any = !runs.isEmpty();
                if (any)
                    points = builder.build(runs);
            },
            stopped, &builder);
        if (!thinned)
            track->releaseData(from, to);
        if (!read) {
            ++dropped;
            return;
        }
        if (!any)
            return;
        if (!thinned) {
            deliverPoints(request, std::move(points));
            readAhead(request, track, window.from(), window.right);
            return;
        }
    } else {
        // Drawn empty rather than with the points of a track that is gone.
        logMissingTrack(request.params->trackId);
    }
    deliverPoints(request, std::move(points));
}

void PlotterBackend::deliverPoints(const Request& request, QVector<QPointF> points)
{
    deliver([this, request, points = std::move(points)] {
        QMutexLocker lock(&seriesMutex);
        const QList<QPointer<QObject>>& series = request.series2D;
        for (int i = 0; i < series.size(); ++i) {
            const QPointer<QObject>& element = series.at(i);
            // A series deleted while the fill ran is gone from its guard; one that shows a
            // newer window already keeps it.
            if (element.isNull() || !newerThanShown(request, i))
                continue;
            auto* xy = qobject_cast<QXYSeries*>(element.data());
            if (!xy) {
                qDebug() << " invalid line series to update...";
                continue;
            }
            request.stamps.at(i)->shown = request.generations.at(i);
            xy->replace(points);
        }
    });
}

void PlotterBackend::readAhead(const Request& request, Track* track, qint64 left, qint64 right)
{
    QVector<quint32> used;
    {
        ChunkListLocker lock(track, Q_FUNC_INFO);
        const QList<TrackChunk*> chunks = track->getTrackChunks();
        auto collect = [&](qint64 from, qint64 to, bool load) {
            quint32 taken = 0;
            for (TrackChunk* chunk : chunks) {
                if (chunk->getNumberOfSamples() == 0 || chunk->getMaxSample() < from)
                    continue;
                if (chunk->getMinSample() > to || (load && taken == Track::kLimitChunkRequests))
                    break;
                if (load && !chunk->hasSamplesInMemory()) {
                    // A newer request has its own window: this one is scrolled past.
                    if (overtaken(request))
                        break;
                    TrackChunk::UsageReference use(chunk);
                    if (!chunk->loadSelfFromDisk())
                        continue;
                }
                used.append(chunk->getMinSample());
                ++taken;
            }
        };
        // The window's chunks and those of its neighbour samples.
        collect(left - 1, right + 1, false);
        const qint64 last = track->getMaxSampleNumber();
        const qint64 aheadLeft = std::max<qint64>(0, left + request.stride);
        const qint64 aheadRight = std::min(last, right + request.stride);
        if (request.stride != 0 && aheadLeft <= aheadRight)
            collect(aheadLeft, aheadRight, true);
    }
    keepChunks(track, used);
}

void PlotterBackend::keepChunks(Track* track, const QVector<quint32>& keys)
{
    QVector<quint32> stale;
    {
        QMutexLocker lock(&keptMutex);
        QVector<quint32>& kept = keptChunks[track];
        // Newest first; the keys just used move to the front in their order.
        for (int i = keys.size() - 1; i >= 0; --i) {
            kept.removeAll(keys.at(i));
            kept.prepend(keys.at(i));
        }
        const int bound = std::max(kKeptChunksPerTrack, keys.size());
        while (kept.size() > bound)
            stale.append(kept.takeLast());
    }
    if (stale.isEmpty())
        return;
    ChunkListLocker lock(track, Q_FUNC_INFO);
    const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
    for (TrackChunk* chunk : loaded) {
        // Refused for a chunk in use or with unsaved samples; the registry's sweep tries later.
        if (stale.contains(chunk->getMinSample()) && chunk->getUsageCount() == 0)
            track->releaseChunk(chunk);
    }
}

void PlotterBackend::updateXYZ(const Request& request)
{
    TrackList* list = request.measurement->getTrackListConst(request.device);
    Track* tracks[3] = {};
    const quint16 ids[3] = {request.params->trackXId, request.params->trackYId, request.params->trackZId};
    for (int axis = 0; axis < 3 && list; ++axis)
        tracks[axis] = list->containsTrack(ids[axis]) ? list->getTrackById(ids[axis], false) : nullptr;
    QScatterDataArray items;
    if (overtaken(request)) {
        ++dropped;
        return;
    }
    if (!tracks[0] || !tracks[1] || !tracks[2]) {
        qDebug().noquote() << "Measurement " + hex(request.measurementId) + " has not all required tracks for updateXYZ.";
    } else {
        // Paired by position in each track, not by sample number.
        const QList<double> x = tracks[0]->getScalarSamplePairs().second;
        const QList<double> y = tracks[1]->getScalarSamplePairs().second;
        const QList<double> z = tracks[2]->getScalarSamplePairs().second;
        const int count = std::min({x.size(), y.size(), z.size()});
        items.resize(count);
        for (int k = 0; k < count; ++k)
            items[k].setPosition(QVector3D(float(x.at(k)), float(y.at(k)), float(z.at(k))));
    }
    deliver([request, items] {
        const QPointer<QScatter3DSeries>& series = request.scatter;
        if (series.isNull() || !isNewest(request, 0))
            return;
        // The series owns the new proxy and drops its previous one; it shows nothing until
        // items arrive.
        auto* proxy = new QScatterDataProxy;
        series->setDataProxy(proxy);
        if (!items.isEmpty())
            proxy->resetArray(new QScatterDataArray(items));
    });
}

void PlotterBackend::updatePieSeries(const Request& request)
{
    TrackList* list = request.measurement->getTrackListConst(request.device);
    if (!list || !list->containsTrack(request.params->trackId)) {
        qDebug().noquote() << "Track " + hex(request.params->trackId) + " not found from Device " + hex(request.device)
                                  + " in plotter backend, abort.";
        return;
    }
    QVector<QPair<QString, double>> slices;
    if (overtaken(request)) {
        ++dropped;
        return;
    }
    if (Track* track = list->getTrackById(request.params->trackId, false)) {
        const Window window = windowOf(track, *request.params);
        QPair<QList<quint32>, QList<QVariantMap>> pairs;
        if (!window.isEmpty()) {
            pairs = readWindow(track, window, [track](quint32 from, quint32 to) {
                return track->getVariantMapSamplePairs(from, to);
            });
        }
        // Samples in ascending order, keys in ascending order; each slice goes in front of the
        // ones before it.
        for (const QVariantMap& map : qAsConst(pairs.second)) {
            for (auto it = map.constBegin(); it != map.constEnd(); ++it)
                slices.append({it.key(), it.value().toDouble()});
        }
        std::reverse(slices.begin(), slices.end());
    } else {
        logMissingTrack(request.params->trackId);
    }
    deliver([this, request, slices] {
        const QPointer<QPieSeries>& series = request.pie;
        if (series.isNull() || !isNewest(request, 0))
            return;
        {
            QMutexLocker lock(&seriesMutex);
            series->clear();
            QList<QPieSlice*> made;
            made.reserve(slices.size());
            for (const auto& slice : slices)
                made.append(new QPieSlice(slice.first, slice.second));
            series->append(made);
        }
        emit pieSeriesUpdateComplete();
    });
}

void PlotterBackend::updateBarSet(QObject* obj, QString MeasurementIdStr, QString DeviceIdStr, ushort trackId)
{
    qDebug().noquote().nospace() << " update bar set " << obj << " Measurement: " << MeasurementIdStr
                                 << " Device: " << DeviceIdStr << " track: " << trackId;
    const quint64 measurementId = Helper::quint64FromHexString(MeasurementIdStr);
    const quint64 device = Helper::quint64FromHexString(DeviceIdStr);
    if (device == 0) {
        qDebug() << "invalid device id, abort";
        return;
    }
    auto* set = qobject_cast<QBarSet*>(obj);
    if (!set) {
        qDebug() << "invalid series passed to plotterbackend updateBarSet, abort";
        return;
    }
    Measurement* measurement =
        measurementController ? measurementController->getMeasurementOnHostById(measurementId) : nullptr;
    if (!measurement) {
        qDebug().noquote() << "Measurement " + MeasurementIdStr + " not found in plotter backend, abort.";
        return;
    }
    TrackList* list = measurement->getTrackListConst(device);
    if (!list) {
        logMissingTrack(trackId);
        QMutexLocker lock(&seriesMutex);
        set->remove(0, set->count());
        return;
    }
    Storable::ModifyLocker listLock(list);
    Track* track = list->containsTrack(trackId) ? list->getTrackById(trackId, false) : nullptr;
    if (!track) {
        logMissingTrack(trackId);
        QMutexLocker lock(&seriesMutex);
        set->remove(0, set->count());
        return;
    }
    const quint32 first = track->getMinSampleNumber();
    const quint32 last = track->getMaxSampleNumber();
    track->requestData(first, last);
    const QList<double> values = track->getScalarSamplePairs(first, last).second;
    QMutexLocker lock(&seriesMutex);
    const bool wasBlocked = set->blockSignals(true);
    set->remove(0, set->count());
    // Each value would go in at its sample number; ascending distinct sample numbers are never
    // below the count of values before them, so every one of them lands at the end.
    set->append(values);
    track->releaseData(first, last);
    set->blockSignals(wasBlocked);
    emit set->valuesAdded(0, set->count());
}
