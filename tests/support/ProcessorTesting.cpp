#include "ProcessorTesting.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "TrackTesting.h"

namespace ProcessorTesting {

Track* addInputTrack(Measurement* measurement, quint64 device, Track::TrackIDs id, quint32 chunkCapacity,
                     const Samples& samples)
{
    auto* track = new SmallChunkTrack(id, chunkCapacity);
    measurement->getTrackList(device)->AddTrack(track, true);
    for (const auto& sample : samples)
        track->addScalarSample(sample.first, sample.second);
    track->saveAndReleaseData();
    return track;
}

} // namespace ProcessorTesting
