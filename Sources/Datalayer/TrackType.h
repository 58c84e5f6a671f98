#pragma once

// How a track keeps its samples.
enum TrackType {
    Scalar = 0,     // one number per sample
    Vector = 1,     // one number per column
    DecaBlob = 2,   // raw ultra-wideband payloads
    VariantMap = 3, // maps of named values (the operator's tags)
};
